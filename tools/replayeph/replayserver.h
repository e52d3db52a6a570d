// Replay ephemeris server: serves navigation records to every client that connects, each record
// when the data clock reaches its release time.
#ifndef VRO_TOOLS_REPLAYEPH_REPLAYSERVER_H
#define VRO_TOOLS_REPLAYEPH_REPLAYSERVER_H

#include <QObject>
#include <QTcpServer>
#include <QVector>
#include <memory>
#include <vector>

#include "dataclock.h"
#include "navrecord.h"

class QTcpSocket;
class QTimer;

class ReplayServer : public QObject {
  Q_OBJECT
 public:
  // What a client gets on connection from the records released before it came.
  enum class Backlog {
    Latest,  // the latest released record of every satellite
    All,     // every record released so far
    None     // nothing: only the records released from then on
  };
  struct Options {
    bool sendAll = false;        // everything at once on connection, no pacing
    bool eachFromStart = false;  // every client gets a data clock of its own from the start epoch
    Backlog backlog = Backlog::Latest;
    double start = 0.0;       // [s] GPS time the data clock reads at its wall instant
    double speed = 1.0;       // data seconds per wall second
    qint64 wallStartMs = -1;  // [ms] Unix time of the wall instant; < 0: program start
    bool verbose = false;     // one line on stderr per record sent
  };

  // records: sorted by release time (assignReleaseTimes).
  ReplayServer(QVector<vrotools::NavRecord> records, const Options& options,
               QObject* parent = nullptr);
  ~ReplayServer() override;

  bool listen(quint16 port);
  quint16 serverPort() const { return m_server.serverPort(); }
  QString errorString() const { return m_server.errorString(); }

 private:
  struct Feed {
    QTcpSocket* socket = nullptr;  // owned by the server object's child tree
    QTimer* timer = nullptr;
    std::unique_ptr<vrotools::DataClock> clock;
    int next = 0;        // index of the next record to release
    qint64 records = 0;  // records sent
    QString peer;
  };

  void slotNewConnection();
  void sendBacklog(Feed* feed);
  void sendDue(Feed* feed);
  void schedule(Feed* feed);
  void send(Feed* feed, const vrotools::NavRecord& record);
  void removeFeed(QTcpSocket* socket);

  QVector<vrotools::NavRecord> m_records;
  Options m_options;
  vrotools::DataClock m_sharedClock;  // the clock all clients follow unless eachFromStart
  QTcpServer m_server;
  std::vector<std::unique_ptr<Feed>> m_feeds;
};

#endif
