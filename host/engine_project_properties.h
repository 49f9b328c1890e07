// The engine's project properties over texts the caller keeps alive, as both host programs hand them over.
#pragma once

#include "quorvik_engine.h"

#include <string>
#include <vector>

namespace quorvik::host {

// Copying is deleted because entrypoint_argv points into m_argv's own buffer, so a copy would
// still point at the original's array.
class EngineProjectProperties {
 public:
  // Every field refers to text owned by the caller, and nothing is copied. The strings, the
  // argument vector and the three name pointers must outlive this object and the engine call that
  // reads get().
  struct Texts {
    const std::string& assetsPath;
    const std::string& icuDataPath;
    const std::string& appLibraryPath;
    const std::vector<std::string>& arguments;
    const char* companyName;
    const char* productName;
    const char* versionText;
  };

  // The argv array holds one c_str() pointer per argument, in order. For arguments {"a", "b"},
  // argc is 2 and argv is {"a", "b"}; an empty list gives argc 0.
  explicit EngineProjectProperties(const Texts& texts) {
    m_argv.reserve(texts.arguments.size());
    for (const std::string& argument : texts.arguments) m_argv.push_back(argument.c_str());
    m_properties.struct_size = sizeof(m_properties);
    m_properties.assets_path = texts.assetsPath.c_str();
    m_properties.icu_data_path = texts.icuDataPath.c_str();
    m_properties.app_library_path = texts.appLibraryPath.c_str();
    m_properties.entrypoint_argc = static_cast<int>(m_argv.size());
    m_properties.entrypoint_argv = m_argv.data();
    m_properties.company_name = texts.companyName;
    m_properties.product_name = texts.productName;
    m_properties.version_text = texts.versionText;
  }
  EngineProjectProperties(const EngineProjectProperties&) = delete;
  EngineProjectProperties& operator=(const EngineProjectProperties&) = delete;

  const QuorvikProjectProperties* get() const { return &m_properties; }

 private:
  std::vector<const char*> m_argv;
  QuorvikProjectProperties m_properties{};
};

}  // namespace quorvik::host
