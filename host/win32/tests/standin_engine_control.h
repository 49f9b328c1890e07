// Test controls of the stand-in engine DLL: the DPI it reports, how creation fails, which messages it
// claims, and what it saw. The same settings come from environment variables for a started program.
#pragma once

#include <windows.h>

#include <stdint.h>

#if defined(STANDIN_ENGINE_BUILDING)
#define STANDIN_API __declspec(dllexport)
#else
#define STANDIN_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum StandInFailure { kStandInNoFailure = 0, kStandInNoController = 1, kStandInNoView = 2 };

typedef struct {
  int controllersCreated;
  int controllersLive;
  int createdWidth;  // of the last controller
  int createdHeight;
  int framesDrawn;
  int redrawsForced;
  int topLevelVisibleAtFirstFrame;  // -1 before the first frame
  int fontReloads;
  int outputResyncs;
  int messagesOffered;
} StandInStats;

// Back to 96 DPI, no failure, no claimed messages, zero counts.
STANDIN_API void StandInReset(void);
STANDIN_API void StandInSetDpi(unsigned dpi);
STANDIN_API void StandInSetFailure(int failure);
// The engine handles this message itself and answers with the result.
STANDIN_API void StandInClaimMessage(unsigned message, intptr_t result);
STANDIN_API StandInStats StandInGetStats(void);
// How often a message was offered to the engine.
STANDIN_API int StandInOfferCount(unsigned message);
// The view window of the live controller, or null.
STANDIN_API HWND StandInViewWindow(void);

#ifdef __cplusplus
}
#endif
