// Draws the two pictures embedded in the program: the window icon "ntrip-logo.png"
// (64 x 64) and the block diagram "vroflowchart.png" (720 x 540), both saved as
// indexed-colour PNG files.  Usage: vro_pictures <output directory>
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

constexpr int kLogoSizePx = 64;
constexpr int kChartWidthPx = 720;
constexpr int kChartHeightPx = 540;
constexpr int kPaletteSize = 256;  // entries of an indexed PNG

const QColor kInk(0x1c, 0x2b, 0x3c);       // lines, borders and text
const QColor kTitleInk(0x10, 0x24, 0x4a);  // box titles
const QColor kProgramFill(0xdd, 0xe8, 0xf6);
const QColor kVroFill(0xfd, 0xe1, 0xb8);
const QColor kFileFill(0xe4, 0xf0, 0xdc);
const QColor kLegendFill(0xf4, 0xf4, 0xf4);
const QString kFontFamily = QStringLiteral("DejaVu Sans");

// Reduces an image to at most 256 colours: the most frequent colours form the palette
// and every pixel takes its nearest entry (no dithering, so flat areas stay flat).
QImage toIndexed(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  QHash<QRgb, int> counts;
  for (int yy = 0; yy < argb.height(); ++yy) {
    const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(yy));
    for (int xx = 0; xx < argb.width(); ++xx) {
      ++counts[line[xx]];
    }
  }
  QList<std::pair<int, QRgb>> byCount;
  byCount.reserve(counts.size());
  for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
    byCount.append({it.value(), it.key()});
  }
  std::sort(byCount.begin(), byCount.end(),
            [](const std::pair<int, QRgb>& a, const std::pair<int, QRgb>& b) {
              return a.first != b.first ? a.first > b.first : a.second < b.second;
            });
  QList<QRgb> palette;
  for (int ii = 0; ii < byCount.size() && ii < kPaletteSize; ++ii) {
    palette.append(byCount[ii].second);
  }
  return argb.convertToFormat(QImage::Format_Indexed8, palette,
                              Qt::ThresholdDither | Qt::AvoidDither);
}

QFont chartFont(int pixelSize, bool bold = false) {
  QFont font(kFontFamily);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

// ---------------------------------------------------------------------------------
// The logo: a satellite with two solar wings, seen at a slant, sending a signal.
// ---------------------------------------------------------------------------------

QImage drawLogo() {
  QImage img(kLogoSizePx, kLogoSizePx, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);

  // Signal arcs towards the lower right.
  p.setPen(QPen(QColor(0x2e, 0x9e, 0x4f), 2.4, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  for (int rr = 0; rr < 2; ++rr) {
    const double radius = 9.0 + 6.0 * rr;
    p.drawArc(QRectF(46.0 - radius, 46.0 - radius, 2 * radius, 2 * radius), -10 * 16, -70 * 16);
  }

  p.translate(29.0, 29.0);
  p.rotate(-35.0);

  // Solar wings with their cell grid, joined to the body by a strut.
  p.setPen(QPen(kInk, 1.6));
  p.drawLine(QPointF(-24.0, 0.0), QPointF(24.0, 0.0));
  const QColor wingFill(0x2a, 0x5d, 0xb0);
  for (int side = -1; side <= 1; side += 2) {
    const QRectF wing(side < 0 ? -29.0 : 11.0, -7.0, 18.0, 14.0);
    p.setPen(QPen(kInk, 1.4));
    p.setBrush(wingFill);
    p.drawRect(wing);
    p.setPen(QPen(QColor(0xa8, 0xc8, 0xf0), 0.9));
    for (int cc = 1; cc < 3; ++cc) {
      const double xx = wing.left() + cc * wing.width() / 3.0;
      p.drawLine(QPointF(xx, wing.top() + 1.0), QPointF(xx, wing.bottom() - 1.0));
    }
    p.drawLine(QPointF(wing.left() + 1.0, 0.0), QPointF(wing.right() - 1.0, 0.0));
  }

  // Body.
  p.setPen(QPen(kInk, 1.6));
  p.setBrush(QColor(0xe8, 0xa8, 0x30));
  p.drawRoundedRect(QRectF(-8.0, -10.0, 16.0, 20.0), 2.5, 2.5);
  p.setPen(QPen(QColor(0xb0, 0x74, 0x10), 1.0));
  p.drawLine(QPointF(-8.0, -3.0), QPointF(8.0, -3.0));
  p.drawLine(QPointF(-8.0, 4.0), QPointF(8.0, 4.0));

  // Antenna dish below the body.
  p.setPen(QPen(kInk, 1.4));
  p.drawLine(QPointF(0.0, 10.0), QPointF(0.0, 14.0));
  p.setBrush(QColor(0xf2, 0xf2, 0xf2));
  p.drawChord(QRectF(-7.0, 12.0, 14.0, 10.0), 0, -180 * 16);
  p.end();
  return img;
}

// ---------------------------------------------------------------------------------
// The flow chart
// ---------------------------------------------------------------------------------

class Chart {
 public:
  explicit Chart(QPainter* painter) : _p(painter) {}

  // A program: rounded box with a bold name and a one-line role.
  void box(const QRectF& rect, const QString& name, const QString& role, const QColor& fill,
           double borderWidth = 1.4) {
    _p->setPen(QPen(kInk, borderWidth));
    _p->setBrush(fill);
    _p->drawRoundedRect(rect, 7.0, 7.0);
    _p->setPen(kTitleInk);
    _p->setFont(chartFont(15, true));
    _p->drawText(QRectF(rect.left(), rect.top() + 5.0, rect.width(), rect.height() / 2.0),
                 Qt::AlignHCenter | Qt::AlignBottom, name);
    _p->setPen(kInk);
    _p->setFont(chartFont(11));
    _p->drawText(
        QRectF(rect.left(), rect.center().y() + 4.0, rect.width(), rect.height() / 2.0 - 4.0),
        Qt::AlignHCenter | Qt::AlignTop, role);
  }

  // Files: a stack of two sheets with a folded corner.
  void files(const QRectF& rect, const QString& text) {
    const QRectF back = rect.translated(5.0, -5.0);
    sheet(back);
    sheet(rect);
    _p->setPen(kInk);
    _p->setFont(chartFont(11));
    _p->drawText(rect.adjusted(4.0, 6.0, -4.0, -2.0), Qt::AlignCenter, text);
  }

  // A data flow along `points`, ending in an arrow head.
  void flow(const QList<QPointF>& points) {
    _p->setPen(QPen(kInk, 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    _p->setBrush(Qt::NoBrush);
    _p->drawPolyline(QPolygonF(points));
    const QPointF tip = points.last();
    const QPointF from = points[points.size() - 2];
    const double angle = std::atan2(tip.y() - from.y(), tip.x() - from.x());
    constexpr double kHeadLengthPx = 10.0;
    constexpr double kHeadHalfAngle = 0.40;  // [rad]
    QPolygonF head;
    head << tip
         << tip - QPointF(kHeadLengthPx * std::cos(angle - kHeadHalfAngle),
                          kHeadLengthPx * std::sin(angle - kHeadHalfAngle))
         << tip - QPointF(kHeadLengthPx * std::cos(angle + kHeadHalfAngle),
                          kHeadLengthPx * std::sin(angle + kHeadHalfAngle));
    _p->setPen(Qt::NoPen);
    _p->setBrush(kInk);
    _p->drawPolygon(head);
  }

  // End of a TCP link where a server listens on its port.
  void server(const QPointF& at) {
    _p->setPen(QPen(kInk, 1.0));
    _p->setBrush(kInk);
    _p->drawRect(QRectF(at.x() - 4.5, at.y() - 4.5, 9.0, 9.0));
  }

  // End of a TCP link where a client talks to a server's host and port.
  void client(const QPointF& at) {
    _p->setPen(QPen(kInk, 1.6));
    _p->setBrush(Qt::white);
    _p->drawEllipse(at, 4.5, 4.5);
  }

  // Where a SOCKS5 proxy may sit on a link of the program.
  void proxy(const QPointF& center) {
    const QRectF tag(center.x() - 22.0, center.y() - 8.0, 44.0, 16.0);
    _p->setPen(QPen(QColor(0xa0, 0x30, 0x20), 1.2, Qt::DashLine));
    _p->setBrush(Qt::white);
    _p->drawRoundedRect(tag, 4.0, 4.0);
    _p->setPen(QColor(0xa0, 0x30, 0x20));
    _p->setFont(chartFont(10, true));
    _p->drawText(tag, Qt::AlignCenter, QStringLiteral("Proxy"));
  }

  void label(const QRectF& rect, const QString& text, Qt::Alignment align) {
    _p->setPen(kInk);
    _p->setFont(chartFont(11));
    _p->drawText(rect, align, text);
  }

 private:
  void sheet(const QRectF& rr) {
    constexpr double kFoldPx = 10.0;
    QPainterPath path;
    path.moveTo(rr.topLeft());
    path.lineTo(rr.right() - kFoldPx, rr.top());
    path.lineTo(rr.right(), rr.top() + kFoldPx);
    path.lineTo(rr.bottomRight());
    path.lineTo(rr.bottomLeft());
    path.closeSubpath();
    _p->setPen(QPen(kInk, 1.2));
    _p->setBrush(kFileFill);
    _p->drawPath(path);
    QPainterPath fold;
    fold.moveTo(rr.right() - kFoldPx, rr.top());
    fold.lineTo(rr.right() - kFoldPx, rr.top() + kFoldPx);
    fold.lineTo(rr.right(), rr.top() + kFoldPx);
    _p->setBrush(Qt::NoBrush);
    _p->drawPath(fold);
  }

  QPainter* _p;
};

QImage drawFlowchart() {
  QImage img(kChartWidthPx, kChartHeightPx, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  Chart chart(&p);

  p.setPen(kTitleInk);
  p.setFont(chartFont(19, true));
  p.drawText(QRectF(0, 10, kChartWidthPx, 30), Qt::AlignCenter,
             QStringLiteral("Real-time Clock & Orbit Corrections Flow Chart"));

  // Three columns of boxes.
  const QRectF stations(25, 60, 170, 54);
  const QRectF caster(275, 60, 170, 54);
  const QRectF users(525, 60, 170, 54);
  const QRectF mxc(25, 190, 170, 60);
  const QRectF vro(525, 190, 170, 60);
  const QRectF rtnet(275, 320, 170, 60);
  const QRectF ultraRapid(290, 432, 140, 52);
  const QRectF clkFiles(500, 322, 90, 56);
  const QRectF sp3Files(600, 322, 90, 56);

  // Flows first, so that boxes and markers sit on top of the line ends; a flow into a
  // marked link end stops at the marker so that its arrow head stays visible.
  // Reference stations -> caster.
  chart.flow({QPointF(195, 87), QPointF(270, 87)});
  chart.label(QRectF(195, 62, 80, 22), QStringLiteral("Observations"),
              Qt::AlignHCenter | Qt::AlignBottom);
  // Caster -> MXC: observations and broadcast ephemeris.
  chart.flow({QPointF(310, 114), QPointF(310, 150), QPointF(110, 150), QPointF(110, 185)});
  chart.label(QRectF(117, 153, 170, 34), QStringLiteral("Observations &\nBroadcast Ephemeris"),
              Qt::AlignLeft | Qt::AlignVCenter);
  // Caster -> users: the corrections are distributed.
  chart.flow({QPointF(445, 87), QPointF(520, 87)});
  chart.label(QRectF(445, 62, 80, 22), QStringLiteral("Corrections"),
              Qt::AlignHCenter | Qt::AlignBottom);
  // MXC -> RTNet: synchronized observations.
  chart.flow({QPointF(110, 250), QPointF(110, 350), QPointF(270, 350)});
  chart.label(QRectF(115, 312, 158, 34), QStringLiteral("Synchronized\nObservations"),
              Qt::AlignHCenter | Qt::AlignBottom);
  // MXC -> VRO: RINEX navigation ephemeris, VRO being the client.
  chart.flow({QPointF(195, 210), QPointF(520, 210)});
  chart.label(QRectF(200, 186, 230, 22), QStringLiteral("RINEX Navigation Ephemeris"),
              Qt::AlignHCenter | Qt::AlignBottom);
  // RTNet -> VRO: clocks and orbits, VRO listening.
  chart.flow({QPointF(445, 340), QPointF(485, 340), QPointF(485, 235), QPointF(520, 235)});
  chart.label(QRectF(300, 268, 180, 36), QStringLiteral("Clocks & Orbits\n(SP3)"),
              Qt::AlignRight | Qt::AlignVCenter);
  // VRO -> caster: the ephemeris corrections are uploaded.
  chart.flow({QPointF(610, 190), QPointF(610, 160), QPointF(420, 160), QPointF(420, 119)});
  chart.label(
      QRectF(426, 112, 180, 48),
      QStringLiteral("Ephemeris Corrections\nSSR 1060, 1066, 1243, 1261\nor RTCM 4056, 4057"),
      Qt::AlignHCenter | Qt::AlignVCenter);
  // IGS ultra-rapid products -> RTNet.
  chart.flow({QPointF(360, 427), QPointF(360, 380)});
  // VRO -> its product files.
  chart.flow({QPointF(545, 250), QPointF(545, 317)});
  chart.flow({QPointF(645, 250), QPointF(645, 317)});

  chart.box(stations, QStringLiteral("Reference Stations"), QStringLiteral("GNSS receivers"),
            kProgramFill);
  chart.box(caster, QStringLiteral("Ntrip Caster"), QStringLiteral("Broadcaster"), kProgramFill);
  chart.box(users, QStringLiteral("Users"), QStringLiteral("Real-time positioning"), kProgramFill);
  chart.box(mxc, QStringLiteral("MXC"), QStringLiteral("Ephemeris Server, Decoder"), kProgramFill);
  chart.box(vro, QStringLiteral("VRO"), QStringLiteral("Correction Server, Encoder"), kVroFill,
            2.4);
  chart.box(rtnet, QStringLiteral("RTNet"), QStringLiteral("Real-time GNSS Engine"), kProgramFill);
  chart.files(ultraRapid, QStringLiteral("IGS Ultra-rapid\nClocks & Orbits"));
  chart.files(clkFiles, QStringLiteral("RINEX\nClock Files"));
  chart.files(sp3Files, QStringLiteral("SP3\nOrbit Files"));

  // Link ends: squares where a server listens, circles where a client connects.
  chart.client(QPointF(195, 87));
  chart.server(QPointF(275, 87));
  chart.server(QPointF(310, 114));
  chart.client(QPointF(110, 190));
  chart.server(QPointF(445, 87));
  chart.client(QPointF(525, 87));
  chart.server(QPointF(110, 250));
  chart.client(QPointF(275, 350));
  chart.server(QPointF(195, 210));
  chart.client(QPointF(525, 210));
  chart.client(QPointF(445, 340));
  chart.server(QPointF(525, 235));
  chart.client(QPointF(610, 190));
  chart.server(QPointF(420, 114));
  // The program's two client links may pass a proxy.
  chart.proxy(QPointF(462, 210));
  chart.proxy(QPointF(610, 175));

  // Legend.
  const QRectF legend(25, 405, 240, 100);
  p.setPen(QPen(kInk, 1.0));
  p.setBrush(kLegendFill);
  p.drawRect(legend);
  p.setPen(kTitleInk);
  p.setFont(chartFont(12, true));
  p.drawText(QRectF(legend.left() + 8, legend.top() + 3, 200, 18), Qt::AlignLeft,
             QStringLiteral("Legend"));
  const double x0 = legend.left() + 16;
  const double xText = legend.left() + 62;
  chart.server(QPointF(x0, legend.top() + 32));
  chart.label(QRectF(xText, legend.top() + 24, 185, 16),
              QStringLiteral("Server listening on a port"), Qt::AlignLeft | Qt::AlignVCenter);
  chart.client(QPointF(x0, legend.top() + 52));
  chart.label(QRectF(xText, legend.top() + 44, 185, 16),
              QStringLiteral("Client to a server's host & port"), Qt::AlignLeft | Qt::AlignVCenter);
  chart.flow({QPointF(x0 - 10, legend.top() + 72), QPointF(x0 + 16, legend.top() + 72)});
  chart.label(QRectF(xText, legend.top() + 64, 185, 16), QStringLiteral("Data flow"),
              Qt::AlignLeft | Qt::AlignVCenter);
  chart.proxy(QPointF(x0 + 8, legend.top() + 89));
  chart.label(QRectF(xText, legend.top() + 81, 185, 16), QStringLiteral("Optional SOCKS5 proxy"),
              Qt::AlignLeft | Qt::AlignVCenter);

  p.setPen(kInk);
  p.setFont(chartFont(12));
  p.drawText(QRectF(0, 512, kChartWidthPx, 22), Qt::AlignCenter,
             QStringLiteral("Zelkor Stelvan (VRO) Version 1.0, December 2026"));
  p.end();
  return img;
}

bool save(const QImage& image, const QString& path) {
  const QImage indexed = toIndexed(image);
  if (!indexed.save(path, "PNG")) {
    std::fprintf(stderr, "vro_pictures: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s: %d x %d, %lld colours\n", qPrintable(path), indexed.width(), indexed.height(),
              static_cast<long long>(indexed.colorCount()));
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  const QStringList args = QGuiApplication::arguments();
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: vro_pictures <output directory>\n");
    return 2;
  }
  const QDir dir(args.at(1));
  if (!dir.exists()) {
    std::fprintf(stderr, "vro_pictures: no directory %s\n", qPrintable(args.at(1)));
    return 2;
  }
  const bool ok = save(drawLogo(), dir.filePath(QStringLiteral("ntrip-logo.png"))) &&
                  save(drawFlowchart(), dir.filePath(QStringLiteral("vroflowchart.png")));
  return ok ? 0 : 1;
}
