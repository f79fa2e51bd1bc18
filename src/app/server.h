// The program's two modes. As a CGI program (GATEWAY_INTERFACE set, or
// standard input not a listening socket, or --cgi) it answers one request
// from its environment and standard streams. As a FastCGI server (standard
// input a listening socket, as spawn-fcgi, lighttpd's bin-path or systemd
// socket activation hand it over, or --fastcgi=ADDRESS) it answers requests
// one at a time until SIGTERM or --max-requests, keeping the configuration
// and the database connections between them.
#pragma once

namespace qp {

// The process entry. Command-line options are read only when
// GATEWAY_INTERFACE is unset: a web server may pass a query string without
// "=" as arguments, so a CGI request never reads them.
int runProgram(int argc, char** argv);

}  // namespace qp
