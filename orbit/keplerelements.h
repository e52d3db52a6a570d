// The Keplerian orbit and clock polynomial that GPS, Galileo and BeiDou broadcast alike,
// in the units of the navigation record. The records of the three systems and their
// ephemeris messages hold this one set; plain data, no Qt, so that every folder may use it.
#ifndef VRO_ORBIT_KEPLERELEMENTS_H
#define VRO_ORBIT_KEPLERELEMENTS_H

// Times are seconds of the system's own week (GPS, GST or BDT); angles radians. No member
// initialisers, so that the messages stay trivial records: value-initialise (`{}`) to clear.
struct KeplerElements {
  double Toc;           // [s] time of clock
  double Af0;           // [s] clock bias (BeiDou a0)
  double Af1;           // [s/s] clock drift (a1)
  double Af2;           // [s/s^2] clock drift rate (a2)
  double Crs;           // [m] sine harmonic of the orbit radius
  double DeltaN;        // [rad/s] mean motion difference
  double M0;            // [rad] mean anomaly at Toe
  double Cuc;           // [rad] cosine harmonic of the argument of latitude
  double Eccentricity;  // eccentricity
  double Cus;           // [rad] sine harmonic of the argument of latitude
  double SqrtA;         // [m^0.5] square root of the semi-major axis
  double Toe;           // [s] time of ephemeris
  double Cic;           // [rad] cosine harmonic of the inclination
  double Omega0;        // [rad] longitude of the ascending node at the week's start
  double Cis;           // [rad] sine harmonic of the inclination
  double I0;            // [rad] inclination at Toe
  double Crc;           // [m] cosine harmonic of the orbit radius
  double Omega;         // [rad] argument of perigee
  double OmegaDot;      // [rad/s] rate of the right ascension
  double Idot;          // [rad/s] rate of the inclination
};

#endif  // VRO_ORBIT_KEPLERELEMENTS_H
