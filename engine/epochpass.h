// The pass over one epoch, without sockets and without files: from the epoch's precise
// states, the store's records and the streams, the broadcast state of every satellite,
// then every stream's frames and record lines, the satellites of the product files and
// the reports of unusable records. The engine sends and writes what it gives.
#ifndef VRO_ENGINE_EPOCHPASS_H
#define VRO_ENGINE_EPOCHPASS_H

#include <QByteArray>
#include <QList>
#include <QSet>
#include <vector>

#include "correction.h"
#include "epochassembler.h"
#include "vrostream.h"

class t_ephStore;

// Everything one epoch gives. Kept from epoch to epoch, so that its buffers keep their
// capacity.
struct t_epochOutputs {
  t_epochContext ctx;
  std::vector<t_streamOutput> streams;        // in the order of the streams
  std::vector<const t_preciseSat*> products;  // satellites with a record, in input order
  QByteArray productSystems;                  // systems the product files are set up for
  bool productSystemsChanged = false;
  QList<QByteArray> messages;  // reports of unusable records, once per record and kind
  // One per satellite whose record is past its validity: its system letter, and whether
  // this was its first report.
  std::vector<std::pair<char, bool>> pastValidity;
};

class t_epochPass {
 public:
  // leapOverride [s] GPS - UTC; -1: the built-in table.
  explicit t_epochPass(int leapOverride) : _leapOverride(leapOverride) {}

  // Runs the pass for `streams` (each with its link state). Evaluates every satellite
  // once per orbit model; a record's GLONASS integration cache moves on, so the store
  // is not const. Sets the store's latest epoch.
  void run(const t_epoch& epoch, t_ephStore& store, const std::vector<t_stream*>& streams,
           const std::vector<t_streamLink>& links, t_epochOutputs& out);

 private:
  // The broadcast state of the satellites for every stream.
  void evaluate(const t_epoch& epoch, t_ephStore& store, const std::vector<t_stream*>& streams,
                t_epochOutputs& out);
  void evaluateSatellite(const t_eph& eph, t_satInput in, const std::vector<t_stream*>& streams,
                         t_epochOutputs& out);
  void chooseProductSystems(t_epochOutputs& out);
  // Reports an unusable state once per satellite, record and status; true when it did.
  bool report(const t_satInput& sat, const t_eph& eph, t_epochOutputs& out);

  int _leapOverride;
  double _previousEpochS = -1.0;  // [s] GPS time, for the epoch spacing
  QSet<QByteArray> _reported;     // satellite + record + status
  QByteArray _productSystems = "GR";
  std::vector<std::vector<t_satInput>> _perStream;  // the inputs of every stream
  int _perSystem[26] = {};                          // satellites per system letter
  bool _anyIcd = false;                             // a stream of the standard messages
  bool _anyLegacy = false;                          // a stream of the legacy messages
};

#endif
