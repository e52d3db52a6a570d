// The application identity that selects the settings store. Everything that opens the
// store (the program, its tools and tests) sets it through this one function first.
#ifndef VRO_SETTINGS_VROIDENTITY_H
#define VRO_SETTINGS_VROIDENTITY_H

#include <QCoreApplication>
#include <QString>

inline constexpr const char* kVroOrganizationName = "Zelkor";
inline constexpr const char* kVroOrganizationDomain = "zelkor.example";
inline constexpr const char* kVroApplicationName = "Zelkor_NTRIP_Server";

inline void vroSetApplicationIdentity() {
  QCoreApplication::setOrganizationName(QString::fromLatin1(kVroOrganizationName));
  QCoreApplication::setOrganizationDomain(QString::fromLatin1(kVroOrganizationDomain));
  QCoreApplication::setApplicationName(QString::fromLatin1(kVroApplicationName));
}

#endif
