// Fixed-width number fields of the correction and product lines, without a format string
// to parse: the same characters as QString::asprintf("%W.Pf") / ("%W.Pe"), which the lines
// have always been written with (an exact tie rounds away from zero, a negative zero and a
// NaN print without sign).
#ifndef VRO_UTIL_VROFORMAT_H
#define VRO_UTIL_VROFORMAT_H

#include <QByteArray>

namespace vrofmt {
// Appends `value` with `precision` decimals, right-aligned in at least `width` characters.
void appendFixed(QByteArray& out, double value, int width, int precision);
// Appends `value` as d.ddde+XX with `precision` decimals, right-aligned in `width`.
void appendScientific(QByteArray& out, double value, int width, int precision);
// Appends `value` right-aligned in at least `width` characters, padded with `fill`
// ('0' pads after the sign, as "%0Wd" does).
void appendInt(QByteArray& out, int value, int width, char fill = ' ');
}  // namespace vrofmt

#endif
