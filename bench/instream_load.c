/* Load generator for a scanning daemon's INSTREAM command over a Unix socket.

   instream_load SOCKET CLIENTS SECONDS CLEAN_FILE [INFECTED_FILE EVERY]

   CLIENTS processes each send requests one after another until SECONDS have passed (0: until
   SIGTERM or SIGINT): connect, "zINSTREAM\0", the object as one chunk (4-byte big-endian
   length, data), a zero length, then read the reply up to its NUL and close, as mail filters
   and web applications do. Every EVERY-th request of a process sends INFECTED_FILE instead.
   A clean object must be answered "stream: OK", an infected one "stream: ... FOUND"; anything
   else (a refused connection, a short reply, an error, a wrong verdict) is counted as failed
   and the first few are printed to stderr.

   Prints one line: requests=N failed=N wrong=N seconds=S rps=R p50_ms=X p99_ms=X max_ms=X
   client_cpu_s=X (the generator's own user + system time, which shows whether it could have
   been the bottleneck). Latency runs from before connect() to the reply's last byte. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <arpa/inet.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxPerClient = 4 * 1024 * 1024, kMaxReported = 5 };

struct Shared {
  volatile sig_atomic_t stop;
  volatile int reported;
};

struct ClientResult {
  uint64_t requests, failed, wrong;
};

static struct Shared* shared;

static void OnStop(int sig) {
  (void)sig;
  shared->stop = 1;
}

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

static char* ReadWhole(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    perror(path);
    exit(2);
  }
  struct stat st;
  fstat(fileno(f), &st);
  char* data = malloc(st.st_size + 13);
  /* Framed once: command, chunk length, data, terminating zero length. */
  memcpy(data, "zINSTREAM", 10);
  uint32_t len = htonl((uint32_t)st.st_size);
  memcpy(data + 10, &len, 4);
  if (fread(data + 14, 1, st.st_size, f) != (size_t)st.st_size) {
    perror(path);
    exit(2);
  }
  fclose(f);
  memset(data + 14 + st.st_size, 0, 4);
  *size = 14 + st.st_size + 4;
  return data;
}

static int WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

static void Report(const char* what, const char* reply) {
  if (__sync_fetch_and_add(&shared->reported, 1) < kMaxReported) {
    fprintf(stderr, "instream_load: %s%s%s\n", what, reply ? ": " : "", reply ? reply : "");
  }
}

/* One request; returns 0 right, 1 failed, 2 wrong verdict. */
static int Request(const char* socket_path, const char* request, size_t size, int infected) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  strncpy(addr.sun_path, socket_path, sizeof addr.sun_path - 1);
  struct timeval timeout = {.tv_sec = 60};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
    Report("connect failed", strerror(errno));
    close(fd);
    return 1;
  }
  if (WriteAll(fd, request, size) != 0) {
    Report("send failed", strerror(errno));
    close(fd);
    return 1;
  }
  char reply[512];
  size_t got = 0;
  for (;;) {
    ssize_t r = recv(fd, reply + got, sizeof reply - 1 - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += (size_t)r;
    if (memchr(reply, '\0', got) || got == sizeof reply - 1) break;
  }
  close(fd);
  reply[got] = '\0';
  if (got == 0 || strlen(reply) == got) {
    Report("reply missing or not terminated", reply);
    return 1;
  }
  const int found = strncmp(reply, "stream: ", 8) == 0 && strlen(reply) > 14 &&
                    strcmp(reply + strlen(reply) - 6, " FOUND") == 0;
  const int ok = strcmp(reply, "stream: OK") == 0;
  if (!found && !ok) {
    Report("unexpected reply", reply);
    return 1;
  }
  if (found != infected) {
    Report(infected ? "infected object not found" : "clean object reported", reply);
    return 2;
  }
  return 0;
}

static int CompareU32(const void* a, const void* b) {
  uint32_t x = *(const uint32_t*)a, y = *(const uint32_t*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) {
    fprintf(stderr, "usage: %s SOCKET CLIENTS SECONDS CLEAN_FILE [INFECTED_FILE EVERY]\n",
            argv[0]);
    return 2;
  }
  const char* socket_path = argv[1];
  const int clients = atoi(argv[2]);
  const double seconds = atof(argv[3]);
  size_t clean_size, infected_size = 0;
  const char* clean = ReadWhole(argv[4], &clean_size);
  const char* infected = argc == 7 ? ReadWhole(argv[5], &infected_size) : NULL;
  const long every = argc == 7 ? atol(argv[6]) : 0;

  shared = mmap(NULL, sizeof *shared, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  struct ClientResult* results = mmap(NULL, clients * sizeof *results, PROT_READ | PROT_WRITE,
                                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  uint32_t* latencies = mmap(NULL, (size_t)clients * kMaxPerClient * sizeof(uint32_t),
                             PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE,
                             -1, 0);
  if (shared == MAP_FAILED || results == MAP_FAILED || latencies == MAP_FAILED) {
    perror("mmap");
    return 2;
  }
  struct sigaction sa = {.sa_handler = OnStop};
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);

  const double started = Now();
  const double deadline = seconds > 0 ? started + seconds : 1e300;
  for (int c = 0; c < clients; ++c) {
    if (fork() == 0) {
      struct ClientResult* mine = &results[c];
      uint32_t* lat = latencies + (size_t)c * kMaxPerClient;
      while (!shared->stop && mine->requests < kMaxPerClient) {
        const double t0 = Now();
        if (t0 >= deadline) break;
        const int send_infected = every > 0 && mine->requests % every == (uint64_t)(every - 1);
        const int outcome = send_infected ? Request(socket_path, infected, infected_size, 1)
                                          : Request(socket_path, clean, clean_size, 0);
        lat[mine->requests++] = (uint32_t)((Now() - t0) * 1e6);
        if (outcome == 1) mine->failed++;
        if (outcome == 2) mine->wrong++;
      }
      _exit(0);
    }
  }
  for (int c = 0; c < clients;) {
    if (wait(NULL) > 0 || errno == ECHILD) ++c;
  }
  const double elapsed = Now() - started;

  uint64_t total = 0, failed = 0, wrong = 0;
  for (int c = 0; c < clients; ++c) total += results[c].requests;
  uint32_t* all = malloc((total + 1) * sizeof(uint32_t));
  size_t n = 0;
  for (int c = 0; c < clients; ++c) {
    memcpy(all + n, latencies + (size_t)c * kMaxPerClient, results[c].requests * sizeof(uint32_t));
    n += results[c].requests;
    failed += results[c].failed;
    wrong += results[c].wrong;
  }
  qsort(all, n, sizeof *all, CompareU32);
  struct rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                     usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
#define PCT(p) (n ? all[(size_t)((n - 1) * (p))] / 1000.0 : 0.0)
  printf("requests=%llu failed=%llu wrong=%llu seconds=%.3f rps=%.1f p50_ms=%.3f p99_ms=%.3f "
         "max_ms=%.3f client_cpu_s=%.3f\n",
         (unsigned long long)total, (unsigned long long)failed, (unsigned long long)wrong, elapsed,
         total / elapsed, PCT(0.50), PCT(0.99), n ? all[n - 1] / 1000.0 : 0.0, cpu);
  return failed || wrong ? 1 : 0;
}
