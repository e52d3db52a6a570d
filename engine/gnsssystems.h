// The satellite systems the engine corrects: one row per system with its limits and its
// standard SSR message. Everything that counts or limits satellites per system reads it.
#ifndef VRO_ENGINE_GNSSSYSTEMS_H
#define VRO_ENGINE_GNSSSYSTEMS_H

#include "rtcm_ssr.h"

struct t_gnssSystem {
  char letter;        // identifier letter
  const char* name;   // in messages and the status file
  int maxSatellites;  // highest satellite number the store keeps (spares included)
  int ssrSystem;      // system code of the SSR codec
  int ssrMessage;     // combined orbit and clock message
};

inline constexpr t_gnssSystem kGnssSystems[] = {
    {'G', "GPS", 32, SsrGps, MsgSsrGpsCombined},
    {'R', "GLONASS", 27, SsrGlonass, MsgSsrGloCombined},
    {'E', "Galileo", 36, SsrGalileo, MsgSsrGalCombined},
    {'C', "BeiDou", 63, SsrBeidou, MsgSsrBdsCombined},
};

inline const t_gnssSystem* gnssSystem(char letter) {
  for (const t_gnssSystem& sys : kGnssSystems) {
    if (sys.letter == letter) {
      return &sys;
    }
  }
  return nullptr;
}

#endif
