#include "ephframes.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int kGpsWeekModulus = 1024;       // the 10-bit week of message 1019
constexpr int kGalWeekModulus = 4096;       // the 12-bit week of message 1046
constexpr double kFitIntervalShortH = 4.0;  // [h] fit interval flag 0; 0 in a record: unknown
constexpr int kMinSatNumber = 1;
constexpr int kMaxSatNumber = 63;  // 6-bit satellite ID of every message
constexpr int kHalfMinute = 30;    // [s] tk counts half minutes

// Truncation toward zero; values beyond the int range give a value no field accepts.
int toInt(double x) {
  if (!(std::fabs(x) < double(std::numeric_limits<int>::max()))) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(x);
}

int positiveMod(int value, int modulus) {
  const int r = value % modulus;
  return r < 0 ? r + modulus : r;
}

// Galileo SISA index of an accuracy [m]: 1 cm steps below 0.5 m, 2 cm below 1 m, 4 cm below
// 2 m, 16 cm up to 6 m; 255 (no accuracy prediction) otherwise.
int sisaIndexOf(double sisaM) {
  constexpr int kSisaNone = 255;
  if (!(sisaM >= 0.0) || sisaM > 6.0) {
    return kSisaNone;
  }
  if (sisaM < 0.5) {
    return int(std::lround(sisaM / 0.01));
  }
  if (sisaM < 1.0) {
    return 50 + int(std::lround((sisaM - 0.5) / 0.02));
  }
  if (sisaM < 2.0) {
    return 75 + int(std::lround((sisaM - 1.0) / 0.04));
  }
  return 100 + int(std::lround((sisaM - 2.0) / 0.16));
}

// A message of a Keplerian record: cleared, the satellite and the shared orbit and clock
// set; the caller adds its system's own values.
template <typename Message, typename Eph>
void startKeplerMessage(const Eph& eph, Message* out) {
  *out = Message{};
  out->SatId = eph.satNumber();
  static_cast<KeplerElements&>(*out) = eph.fields();
}

}  // namespace

void ephGpsMessage(const t_ephGPS& eph, EphGps* out) {
  const t_ephGPS::Fields& f = eph.fields();
  startKeplerMessage(eph, out);
  const int week = f.GPS_week > 0.0 ? toInt(f.GPS_week) : eph.epoch().week;
  out->Week = positiveMod(week, kGpsWeekModulus);
  out->SvAccuracy = eph.uraIndex();
  out->CodeOnL2 = toInt(f.codes_on_L2);
  out->Iode = toInt(f.IODE);
  out->Iodc = toInt(f.IODC);
  out->Tgd = f.TGD;
  out->Health = toInt(f.health);
  out->L2PFlag = toInt(f.L2_P_flag);
  out->FitInterval = f.fit_interval > kFitIntervalShortH ? 1 : 0;
}

void ephGlonassMessage(const t_ephGlo& eph, int leapSeconds, EphGlonass* out) {
  const t_ephGlo::Fields& f = eph.fields();
  std::memset(out, 0, sizeof *out);
  out->SatId = eph.satNumber();
  out->FrequencyChannel = toInt(f.frequency_number);
  // tk: the frame time, seconds of the UTC week, as seconds of the GLONASS day
  double tk = std::fmod(f.frame_time + kMoscowMinusUtcS, kSecPerDay);
  if (tk < 0.0) {
    tk += kSecPerDay;
  }
  const int tkS = std::isfinite(tk) ? toInt(tk) : 0;
  out->TkHours = tkS / kSecPerHour;
  out->TkMinutes = (tkS % kSecPerHour) / kSecPerMin;
  out->TkHalfMinute = tkS % kSecPerMin >= kHalfMinute ? 1 : 0;
  out->BnMsb = f.health != 0.0 ? 1 : 0;
  out->Tb = eph.ssrIOD(leapSeconds);
  out->XDot = f.x_velocity;
  out->X = f.x_pos;
  out->XDotDot = f.x_acceleration;
  out->YDot = f.y_velocity;
  out->Y = f.y_pos;
  out->YDotDot = f.y_acceleration;
  out->ZDot = f.z_velocity;
  out->Z = f.z_pos;
  out->ZDotDot = f.z_acceleration;
  out->GammaN = f.gamma;
  out->TauN = f.tau;
  out->En = toInt(f.E);
}

void ephGalileoMessage(const t_ephGal& eph, EphGalileo* out) {
  const t_ephGal::Fields& f = eph.fields();
  startKeplerMessage(eph, out);
  const int gpsWeek = f.GAL_week > 0.0 ? toInt(f.GAL_week) : eph.epoch().week;
  out->Week = positiveMod(gpsWeek - kGstWeekZeroInGps, kGalWeekModulus);
  out->IodNav = toInt(f.IODnav);
  out->Sisa = sisaIndexOf(f.SISA);
  out->BgdE1E5a = f.BGD_E5a_E1;
  out->BgdE5bE1 = f.BGD_E5b_E1;
  // health word of the record: bit 0 E1-B validity, 1-2 E1-B health, 6 E5b validity,
  // 7-8 E5b health
  const int health = toInt(f.health);
  out->E1bValidity = health & 1;
  out->E1bHealth = (health >> 1) & 3;
  out->E5bValidity = (health >> 6) & 1;
  out->E5bHealth = (health >> 7) & 3;
}

void ephBeidouMessage(const t_ephBDS& eph, EphBeidou* out) {
  const t_ephBDS::Fields& f = eph.fields();
  startKeplerMessage(eph, out);
  out->Week = f.BDT_week > 0.0 ? toInt(f.BDT_week) : eph.bdtWeek();
  out->Urai = uraIndexOfAccuracy(f.URA);
  out->Aode = toInt(f.AODE);
  out->Aodc = toInt(f.AODC);
  out->Tgd1 = f.TGD1;
  out->Tgd2 = f.TGD2;
  out->Health = toInt(f.health) != 0 ? 1 : 0;
}

int ephemerisFrame(const t_eph& eph, int leapSeconds, char* buffer, int size) {
  const int sat = eph.satNumber();
  if (sat < kMinSatNumber || sat > kMaxSatNumber) {
    return 0;
  }
  if (const auto* gps = dynamic_cast<const t_ephGPS*>(&eph)) {
    EphGps m;
    ephGpsMessage(*gps, &m);
    return MakeEphGps(&m, buffer, size);
  }
  if (const auto* glo = dynamic_cast<const t_ephGlo*>(&eph)) {
    EphGlonass m;
    ephGlonassMessage(*glo, leapSeconds, &m);
    return MakeEphGlonass(&m, buffer, size);
  }
  if (const auto* gal = dynamic_cast<const t_ephGal*>(&eph)) {
    if (!gal->isINav()) {
      return 0;  // F/NAV goes into a message of its own, not sent here
    }
    EphGalileo m;
    ephGalileoMessage(*gal, &m);
    return MakeEphGalileo(&m, buffer, size);
  }
  if (const auto* bds = dynamic_cast<const t_ephBDS*>(&eph)) {
    EphBeidou m;
    ephBeidouMessage(*bds, &m);
    return MakeEphBeidou(&m, buffer, size);
  }
  return 0;
}
