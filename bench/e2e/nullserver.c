/* Null server: the anchor of the end-to-end figures. It does what the correction server
 * must do at the least and nothing more: reads the clocks-and-orbits input, frames epochs
 * by the same rules (an "EOE" line ends an epoch at once; without markers a pause of the
 * grace period does), and for each epoch writes the given messages, of the given sizes, to
 * each of its Ntrip uploads, in one write per stream, with the epoch's time in the frames so
 * that the sink can match them. No orbit, clock or file work at all.
 *
 *   nullserver --in PORT --sink PORT [--streams N] [--grace-ms MS] [--leap-seconds S]
 *              [--message NUMBER:BYTES]...
 *
 * --message: a message every epoch carries and its bytes per epoch and stream, frames
 * included, as the server's frames measure (a message of more than one frame is split
 * alike); default 4056:1000 and 4057:800. The epoch time goes in as each message has it:
 * 4056, 1060, 1243 GPS seconds of week, 4057 GPS seconds of day, 1066 GLONASS time of day,
 * 1261 BeiDou seconds of week.
 *
 * Single-threaded, ppoll(2) with the grace as its timeout, CLOCK_MONOTONIC.
 */
#define _GNU_SOURCE /* ppoll */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_STREAMS 8
#define MAX_LINE 4096
#define MAX_FRAME 1029 /* 3 header bytes, 1023 payload, 3 CRC */
#define MAX_MESSAGE 8192
#define MAX_MESSAGES 8

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

static unsigned crc24q(const unsigned char* p, int n) {
  unsigned crc = 0;
  for (int i = 0; i < n; ++i) {
    crc ^= (unsigned)p[i] << 16;
    for (int b = 0; b < 8; ++b) {
      crc <<= 1;
      if (crc & 0x1000000u) crc ^= 0x1864CFBu;
    }
  }
  return crc & 0xFFFFFFu;
}

/* One frame: message number (12 bits), then the epoch time of `timeBits` bits. */
static int frame(unsigned char* out, int payload, unsigned msg, unsigned t, int timeBits) {
  memset(out, 0, (size_t)payload + 6);
  out[0] = 0xD3;
  out[1] = (unsigned char)((payload >> 8) & 0x03);
  out[2] = (unsigned char)(payload & 0xFF);
  unsigned long long bits = ((unsigned long long)msg << timeBits) | t; /* 12 + timeBits bits */
  const int n = 12 + timeBits;
  for (int i = 0; i < n; ++i) {
    if (bits >> (n - 1 - i) & 1u) out[3 + i / 8] |= (unsigned char)(0x80 >> (i % 8));
  }
  const unsigned crc = crc24q(out, payload + 3);
  out[payload + 3] = (unsigned char)(crc >> 16);
  out[payload + 4] = (unsigned char)(crc >> 8);
  out[payload + 5] = (unsigned char)crc;
  return payload + 6;
}

static int gps_seconds_of_week(const char* line, unsigned* sow) {
  int y, mo, d, h, mi;
  double s;
  if (sscanf(line + 1, "%d %d %d %d %d %lf", &y, &mo, &d, &h, &mi, &s) != 6) return 0;
  /* days from 1980-01-06 (a Sunday), civil-from-days inverse */
  y -= mo <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = era * 146097 + doe - 719468 - 3657; /* 1980-01-06 is day 3657 */
  *sow = (unsigned)(((days % 7) * 86400 + h * 3600 + mi * 60 + (long)s) % 604800);
  return 1;
}

static int connect_sink(int port, int number) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0) {
    perror("nullserver: connect to the sink");
    exit(1);
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char req[128];
  const int n =
      snprintf(req, sizeof req, "SOURCE bench%d /CORR%d\r\nSource-Agent: NTRIP null\r\n\r\n",
               number, number);
  if (write(fd, req, (size_t)n) != n) exit(1);
  char reply[256];
  if (read(fd, reply, sizeof reply) <= 0) {
    fprintf(stderr, "nullserver: no reply from the sink\n");
    exit(1);
  }
  return fd;
}

/* A message of `total` bytes in as many frames as it takes, as the server splits one. */
static int message(unsigned char* out, int total, unsigned msg, unsigned t, int timeBits) {
  const int frames = (total + MAX_FRAME - 1) / MAX_FRAME;
  int len = 0;
  for (int f = 0; f < frames; ++f) {
    const int bytes = total / frames + (f < total % frames ? 1 : 0);
    len += frame(out + len, bytes - 6, msg, t, timeBits);
  }
  return len;
}

static int up[MAX_STREAMS];
static int streams = 2, sink_port = 0, connected = 0, leap_seconds = 18;
static int messages = 0;
static unsigned message_number[MAX_MESSAGES];
static int message_bytes[MAX_MESSAGES];

/* The frames of one epoch, one write per stream. */
static void emit_epoch(unsigned sow) {
  static unsigned char out[MAX_MESSAGES * MAX_MESSAGE];
  if (!connected) {
    for (int s = 0; s < streams; ++s) up[s] = connect_sink(sink_port, s + 1);
    connected = 1;
  }
  int len = 0;
  for (int m = 0; m < messages; ++m) {
    const unsigned number = message_number[m];
    unsigned t = sow;
    int bits = 20;
    if (number == 4057) {
      t = sow % 86400;
      bits = 17;
    } else if (number == 1066) {
      t = (sow + 604800 - (unsigned)leap_seconds + 10800) % 86400;
      bits = 17;
    } else if (number == 1261) {
      t = (sow + 604800 - 14) % 604800;
    }
    len += message(out + len, message_bytes[m], number, t, bits);
  }
  for (int s = 0; s < streams; ++s) {
    if (write(up[s], out, (size_t)len) != len) {
      fprintf(stderr, "nullserver: upload %d broken\n", s + 1);
      exit(1);
    }
  }
}

int main(int argc, char** argv) {
  int in_port = 0;
  double grace_ms = 5.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--in"))
      in_port = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--sink"))
      sink_port = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--streams"))
      streams = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--grace-ms"))
      grace_ms = atof(argv[i + 1]);
    else if (!strcmp(argv[i], "--leap-seconds"))
      leap_seconds = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--message") && messages < MAX_MESSAGES) {
      unsigned number = 0;
      int bytes = 0;
      if (sscanf(argv[i + 1], "%u:%d", &number, &bytes) != 2 || bytes < 16 || bytes > MAX_MESSAGE) {
        fprintf(stderr, "nullserver: --message NUMBER:BYTES (16 to %d bytes)\n", MAX_MESSAGE);
        return 2;
      }
      message_number[messages] = number;
      message_bytes[messages++] = bytes;
    } else {
      fprintf(stderr, "nullserver: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (!in_port || !sink_port || streams < 1 || streams > MAX_STREAMS) {
    fprintf(stderr,
            "nullserver --in PORT --sink PORT [--streams 1..8] [--grace-ms MS] "
            "[--leap-seconds S] [--message NUMBER:BYTES]...\n");
    return 2;
  }
  if (messages == 0) {
    message_number[0] = 4056;
    message_bytes[0] = 1000;
    message_number[1] = 4057;
    message_bytes[1] = 800;
    messages = 2;
  }
  signal(SIGPIPE, SIG_IGN);

  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)in_port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(lfd, (struct sockaddr*)&a, sizeof a) != 0 || listen(lfd, 4) != 0) {
    perror("nullserver: listen");
    return 1;
  }
  printf("listening on port %d\n", in_port);
  fflush(stdout);

  int cfd = -1;
  char line[MAX_LINE];
  int line_len = 0;
  int open = 0, marked = 0;
  unsigned sow = 0;
  double last_data = 0.0;
  static char buf[65536];

  for (;;) {
    struct pollfd p[2];
    nfds_t np = 1;
    p[0].fd = lfd;
    p[0].events = POLLIN;
    p[0].revents = 0;
    if (cfd >= 0) {
      p[1].fd = cfd;
      p[1].events = POLLIN;
      p[1].revents = 0;
      np = 2;
    }
    struct timespec wait;
    struct timespec* timeout = NULL;
    if (open && !marked) {
      double left = last_data + grace_ms - now_ms();
      if (left < 0.0) left = 0.0;
      wait.tv_sec = (time_t)(left / 1e3);
      wait.tv_nsec = (long)((left - (double)wait.tv_sec * 1e3) * 1e6);
      timeout = &wait; /* to the microsecond, as the server's timer */
    }
    if (ppoll(p, np, timeout, NULL) < 0 && errno != EINTR) return 1;
    if (open && !marked && now_ms() - last_data >= grace_ms) {
      emit_epoch(sow); /* the pause has ended it, before any newer bytes are looked at */
      open = 0;
    }
    if (p[0].revents & POLLIN) {
      const int fd = accept(lfd, NULL, NULL);
      if (fd >= 0) {
        if (cfd >= 0) close(cfd);
        cfd = fd;
        marked = 0;
        line_len = 0;
        continue;
      }
    }
    if (np < 2 || !(p[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = read(cfd, buf, sizeof buf);
    if (n <= 0) {
      close(cfd);
      cfd = -1;
      if (open) emit_epoch(sow);
      open = 0;
      continue;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (line_len < MAX_LINE - 1) line[line_len++] = buf[i];
      if (buf[i] != '\n') continue;
      line[line_len] = '\0';
      line_len = 0;
      unsigned t;
      if (line[0] == '*' && gps_seconds_of_week(line, &t)) {
        if (open && marked) emit_epoch(sow); /* its marker is missing */
        open = 1; /* unmarked and open: fallen behind, the older epoch is dropped */
        sow = t;
      } else if (!strncmp(line, "EOE", 3)) {
        marked = 1;
        if (open) emit_epoch(sow);
        open = 0;
      }
    }
    last_data = now_ms();
  }
}
