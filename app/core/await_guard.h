#pragma once

#include <QObject>
#include <QPointer>

#include <type_traits>

// What a coroutine member checks after each co_await before it touches its object again: that the
// object still exists, and that the generation it started under is still current (no newer sign-in,
// sign-out or switch began meanwhile). The counter is a member the object bumps for each new start.
//
//     const AwaitGuard guard(this, &Session::m_generation);
//     co_await std::move(task);
//     if (!guard.current()) co_return;
template <typename T, typename Counter>
class AwaitGuard {
  static_assert(std::is_base_of_v<QObject, T>, "the object is watched through QPointer");

 public:
  // The generation the object is in now.
  AwaitGuard(T* object, Counter T::*counter) : AwaitGuard(object, counter, object->*counter) {}
  // A generation taken earlier.
  AwaitGuard(T* object, Counter T::*counter, Counter generation)
      : m_object(object), m_counter(counter), m_generation(generation) {}

  bool alive() const { return !m_object.isNull(); }
  // Alive and still in the generation.
  bool current() const { return m_object && m_object->*m_counter == m_generation; }
  Counter generation() const { return m_generation; }

 private:
  QPointer<T> m_object;
  Counter T::*m_counter;
  Counter m_generation;
};
