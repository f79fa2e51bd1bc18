// queryPump: a CGI program that queries the views of a SpatiaLite database.
#include "app/driver.h"

int main() {
    return qp::runCgiRequest();
}
