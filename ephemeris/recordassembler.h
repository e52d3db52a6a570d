// Groups the lines an ephemeris server sends into navigation records, or rejects them
// with the satellite and a reason. Pure: no sockets, no clock.
//
// A record starts at a line whose first token is a satellite identifier (a system letter
// of kNavSystems and two digits, "G05") followed by a date (year, month, day, hour,
// minute, second; a two-digit year is 20yy). Its continuation lines are the lines that
// follow and begin with a blank. Lines are taken as Latin-1 up to a NUL byte, without
// their line end (LF or CR LF); lines holding only blanks are skipped wherever they
// come. A record is complete, and handed on at once, when it holds the number of lines
// of its system (navRecordLines). A record that a new record start or reset() cuts short,
// or that holds a value that is not a number, is rejected. Lines belonging to no record
// (continuation lines after a complete record, lines that are neither) are rejected too,
// under the last record's satellite. Records of QZSS, SBAS and IRNSS are framed and
// skipped without a rejection.
#ifndef VRO_EPHEMERIS_RECORDASSEMBLER_H
#define VRO_EPHEMERIS_RECORDASSEMBLER_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// Lines of one navigation record of `system` ('G', 'R', 'E', 'C', 'J', 'S', 'I'); 0 for
// any other letter.
int navRecordLines(char system);

// True for the systems whose records are handed on (G, R, E, C).
bool navSystemUsed(char system);

// One complete record.
struct t_navRecordLines {
  QString sat;        // "G05"
  char system = 0;    // 'G', 'R', 'E', 'C'
  QStringList lines;  // first line first, without line ends
  int nBytes = 0;     // [bytes] the record's lines as received, line ends included
};

// One rejection.
struct t_navRejection {
  QString sat;     // satellite of the record concerned; empty when there was none yet
  QString reason;  // "3 of 8 lines", "value \"1.2.3\" on line 4 is not a number", ...
};

class t_recordAssembler {
 public:
  // What one line completed: at most one rejection (reported first) and one record.
  struct t_result {
    bool hasRecord = false;
    t_navRecordLines record;
    bool hasRejection = false;
    t_navRejection rejection;
  };

  // Takes one line, with or without its line end.
  t_result addLine(const QByteArray& line);

  // Ends the open record (connection lost): a rejection when one was open.
  t_result reset();

 private:
  void begin(const QString& sat, char system, int expected);
  // A line that begins with no blank: a record start, or a line that starts none.
  t_result startRecord(const QString& text, int nBytes);
  // A line that begins with a blank: the next line of the open record.
  t_result continueRecord(const QString& text, int nBytes);
  t_result reject(const QString& sat, const QString& reason);

  QString _sat;  // satellite of the open record or of the last one
  char _system = 0;
  int _expected = 0;  // lines of the open record; 0: no record open
  QStringList _lines;
  int _nBytes = 0;        // [bytes]
  QString _fault;         // first unreadable value of the open record
  bool _skipped = false;  // the open record is of a system that is not handed on
};

#endif
