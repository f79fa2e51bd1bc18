// queryPump: queries the views of a SpatiaLite database from a web browser,
// as a CGI program or as a FastCGI server (see app/server.h).
#include "app/server.h"

int main(int argc, char** argv) {
    return qp::runProgram(argc, argv);
}
