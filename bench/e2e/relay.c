/* Minimal relay: the floor of the end-to-end figures. It logs in at the sink as an Ntrip
 * Version 1 data source and passes every byte it reads from its one client on at once,
 * unchanged: what any server on this path costs at the least (two sockets, one hop).
 *
 *   relay --in PORT --sink PORT
 *
 * Blocking, single-threaded; the upload with TCP_NODELAY.
 */
#define _POSIX_C_SOURCE 200809L
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static struct sockaddr_in loopback(int port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int main(int argc, char** argv) {
  int in_port = 0, sink_port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--in"))
      in_port = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--sink"))
      sink_port = atoi(argv[i + 1]);
  }
  if (!in_port || !sink_port) {
    fprintf(stderr, "relay --in PORT --sink PORT\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  int one = 1;
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = loopback(in_port);
  if (bind(lfd, (struct sockaddr*)&a, sizeof a) != 0 || listen(lfd, 1) != 0) {
    perror("relay: listen");
    return 1;
  }
  printf("listening on port %d\n", in_port);
  fflush(stdout);
  const int cfd = accept(lfd, NULL, NULL);
  if (cfd < 0) return 1;

  const int ufd = socket(AF_INET, SOCK_STREAM, 0);
  a = loopback(sink_port);
  if (connect(ufd, (struct sockaddr*)&a, sizeof a) != 0) {
    perror("relay: connect to the sink");
    return 1;
  }
  setsockopt(ufd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  static const char req[] = "SOURCE bench /ANCHOR\r\nSource-Agent: NTRIP relay\r\n\r\n";
  char buf[65536];
  if (write(ufd, req, sizeof req - 1) != (ssize_t)(sizeof req - 1) ||
      read(ufd, buf, sizeof buf) <= 0) {
    fprintf(stderr, "relay: no log-in at the sink\n");
    return 1;
  }
  for (;;) {
    const ssize_t n = read(cfd, buf, sizeof buf);
    if (n <= 0) return 0;
    if (write(ufd, buf, (size_t)n) != n) return 1;
  }
}
