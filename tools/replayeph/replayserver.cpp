/*
 * Gives each connecting client a Feed with a socket, a clock, a one-shot timer and the index of
 * its next record, all working on one shared record vector. A paced client first gets its backlog;
 * after that schedule() and sendDue() call each other through the timer until the records run out.
 * The vector has to be sorted by release time, because the loops stop at the first record that is
 * not due. The connection stays open after the last record, and the Feed goes when the client
 * disconnects.
 */
#include "replayserver.h"

#include <QHash>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// The limit also keeps the wait within the int that QTimer takes. A record due in 200 s is reached
// by waits of 60, 60, 60 and 20 s.
constexpr qint64 kMaxTimerMs = 60000;  // [ms] longest single wait; the clock is asked again then

}  // namespace

ReplayServer::ReplayServer(QVector<vrotools::NavRecord> records, const Options& options,
                           QObject* parent)
    : QObject(parent),
      m_records(std::move(records)),
      m_options(options),
      m_sharedClock(options.start, options.speed, options.wallStartMs) {
  connect(&m_server, &QTcpServer::newConnection, this, &ReplayServer::slotNewConnection);
}

// The sockets are children of m_server, which outlives m_feeds during destruction. Without the
// disconnect, a socket closing then could call removeFeed on a vector that is already gone.
ReplayServer::~ReplayServer() {
  for (auto& f : m_feeds) {
    f->timer->stop();
    f->socket->disconnect(this);
  }
}

bool ReplayServer::listen(quint16 port) { return m_server.listen(QHostAddress::Any, port); }

void ReplayServer::slotNewConnection() {
  // One signal can stand for several waiting connections, so the queue is emptied.
  while (QTcpSocket* socket = m_server.nextPendingConnection()) {
    auto feed = std::make_unique<Feed>();
    // The lambdas keep this raw pointer. It stays valid when m_feeds grows, as only the unique_ptr
    // moves and not the Feed.
    Feed* f = feed.get();
    f->socket = socket;
    f->peer = QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
    f->timer = new QTimer(socket);
    f->timer->setSingleShot(true);
    if (m_options.eachFromStart) {
      f->clock = std::make_unique<vrotools::DataClock>(m_options.start, m_options.speed);
    } else {
      f->clock = std::make_unique<vrotools::DataClock>(m_sharedClock);
    }
    connect(f->timer, &QTimer::timeout, this, [this, f] { sendDue(f); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { removeFeed(socket); });
    m_feeds.push_back(std::move(feed));

    if (m_options.sendAll) {
      for (const vrotools::NavRecord& r : std::as_const(m_records)) send(f, r);
      // Marks the feed as finished; its timer is never started.
      f->next = m_records.size();
      std::fprintf(stderr, "client %s connected: %lld records sent\n", qPrintable(f->peer),
                   f->records);
    } else {
      sendBacklog(f);
      std::fprintf(stderr, "client %s connected at data time %s: %lld records sent\n",
                   qPrintable(f->peer), qPrintable(vrotools::formatEpoch(f->clock->now())),
                   f->records);
      schedule(f);
    }
  }
}

void ReplayServer::sendBacklog(Feed* feed) {
  const double now = feed->clock->now();
  int released = 0;
  while (released < m_records.size() && m_records[released].releaseTime <= now) ++released;
  // Set before the return below, so that Backlog::None skips the released records instead of
  // sending them late from sendDue().
  feed->next = released;
  if (m_options.backlog == Backlog::None) return;
  QVector<bool> take(released, m_options.backlog == Backlog::All);
  if (m_options.backlog == Backlog::Latest) {
    QHash<QString, int> latest;
    // Later entries overwrite earlier ones. For G01, R05, G01 the hash holds G01 at 2 and R05 at
    // 1, and the loop over take sends 1, then 2: release order, which a QHash does not keep.
    for (int i = 0; i < released; ++i) latest[m_records[i].satId] = i;
    for (int i : std::as_const(latest)) take[i] = true;
  }
  for (int i = 0; i < released; ++i) {
    if (take[i]) send(feed, m_records[i]);
  }
}

void ReplayServer::sendDue(Feed* feed) {
  const double now = feed->clock->now();
  while (feed->next < m_records.size() && m_records[feed->next].releaseTime <= now) {
    send(feed, m_records[feed->next++]);
  }
  schedule(feed);
}

// Called again after every timeout, since the timer fires once. An overdue record gives a negative
// wait, which becomes 0.
void ReplayServer::schedule(Feed* feed) {
  if (feed->next >= m_records.size()) return;
  const qint64 ms = feed->clock->msUntil(m_records[feed->next].releaseTime);
  feed->timer->start(int(std::clamp<qint64>(ms, 0, kMaxTimerMs)));
}

void ReplayServer::send(Feed* feed, const vrotools::NavRecord& record) {
  feed->socket->write(record.bytes());
  ++feed->records;
  if (m_options.verbose) {
    std::fprintf(stderr, "%s %s ref %s release %s\n", qPrintable(feed->peer),
                 qPrintable(record.satId), qPrintable(vrotools::formatEpoch(record.refTime)),
                 qPrintable(vrotools::formatEpoch(record.releaseTime)));
  }
}

// The timer is stopped before the Feed is freed because its lambda holds the Feed pointer. The
// socket is deleted later, as this runs inside its own signal.
void ReplayServer::removeFeed(QTcpSocket* socket) {
  auto it = std::find_if(m_feeds.begin(), m_feeds.end(),
                         [socket](const std::unique_ptr<Feed>& f) { return f->socket == socket; });
  if (it == m_feeds.end()) return;
  std::fprintf(stderr, "client %s disconnected after %lld records\n", qPrintable((*it)->peer),
               (*it)->records);
  (*it)->timer->stop();
  m_feeds.erase(it);
  socket->deleteLater();  // also deletes the feed's timer
}
