// Environment-variable expansion in configured paths.
#ifndef VRO_UTIL_VROPATH_H
#define VRO_UTIL_VROPATH_H

#include <QString>

// Replaces the first "${NAME}" reference (greedy: first "${" to last "}") by the
// value of the environment variable NAME (Latin-1; unset gives empty).
void expandEnvVar(QString& str);

#endif
