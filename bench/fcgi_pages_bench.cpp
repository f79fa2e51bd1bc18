// The program as a FastCGI server, asked directly (no web server between):
// for each query string, one first request and then RUNS more on the same
// process, each on a new connection as a web server sends them. Prints one
// line per query: "first_ms p50_ms p90_ms bytes", the milliseconds from
// sending the request to the end of the answer.
//
//   bench_fcgi_pages SITE_DIR RUNS QUERY...   (QP_BENCH_BINARY: the program)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/fastcgi_client.h"

int main(int argc, char** argv) {
    if (argc < 4 || !std::getenv("QP_BENCH_BINARY")) {
        std::fprintf(stderr, "usage: QP_BENCH_BINARY=PROGRAM bench_fcgi_pages SITE_DIR RUNS QUERY...\n");
        return 2;
    }
    const int runs = std::atoi(argv[2]);
    qptest::FastCgiServer server(argv[1]);
    if (server.port == 0) return 1;
    for (int q = 3; q < argc; ++q) {
        const std::map<std::string, std::string> params = {{"REQUEST_METHOD", "GET"},
                                                           {"QUERY_STRING", argv[q]}};
        auto timed = [&](size_t* bytes) {
            const auto start = std::chrono::steady_clock::now();
            qptest::FastCgiResponse response;
            // The server may still be starting: the first connection retries.
            for (int attempt = 0; attempt < 200 && !response.ended; ++attempt) {
                response = server.request(params);
                if (!response.ended) {
                    struct timespec pause = {0, 10 * 1000 * 1000};
                    nanosleep(&pause, nullptr);
                }
            }
            if (bytes) *bytes = response.out.size();
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             start)
                .count();
        };
        size_t bytes = 0;
        const double first = timed(&bytes);
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) times.push_back(timed(nullptr));
        std::sort(times.begin(), times.end());
        const double p50 = times.empty() ? first : times[times.size() / 2];
        const double p90 = times.empty() ? first : times[times.size() * 9 / 10];
        std::printf("%.3f %.3f %.3f %zu\n", first, p50, p90, bytes);
        std::fflush(stdout);
    }
    return server.stop() == 0 ? 0 : 1;
}
