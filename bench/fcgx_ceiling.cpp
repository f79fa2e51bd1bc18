// The ceiling of a FastCGI responder behind the web server: answers every
// request with the bytes of one file (a response as the program writes it,
// headers and body) and does nothing else. Started like the program, with
// the listening socket as standard input.
//
//   bench_fcgx_ceiling RESPONSE_FILE
#include <fcgiapp.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_fcgx_ceiling RESPONSE_FILE\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string response((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) return 1;
    FCGX_Init();
    FCGX_Request request;
    FCGX_InitRequest(&request, 0, 0);
    while (FCGX_Accept_r(&request) >= 0) {
        FCGX_PutStr(response.data(), static_cast<int>(response.size()), request.out);
        FCGX_Finish_r(&request);
    }
    return 0;
}
