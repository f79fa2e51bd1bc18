# Installation: the CGI program and the example installation where a Debian
# administrator looks for them (paths for CMAKE_INSTALL_PREFIX=/usr):
#
#   /usr/lib/cgi-bin/querypump/queryPump             the program
#   /usr/lib/cgi-bin/querypump/queryPumpMain.conf    -> /etc/querypump/queryPumpMain.conf
#   /usr/lib/cgi-bin/querypump/tmp, log               -> www-data's TempDir and logs
#   /usr/lib/querypump/fastcgi/                       the same three for the FastCGI
#                                                     server's user _querypump
#   /etc/querypump/queryPumpMain.conf, demo.xml, italiano.xml   configuration
#   /usr/share/querypump/include/<instance>/          include files of each instance
#   /usr/share/querypump/htdocs/                      style sheet and icons (URL /querypump)
#   (Leaflet for the map: Debian's /usr/share/javascript/leaflet, URL /javascript/leaflet,
#    published by the web server snippets)
#   /usr/share/querypump/extra/                       files added to every download
#   /usr/share/querypump/make-demo-db                 builds the demo database
#   /usr/share/querypump/examples/                    Apache, lighttpd and nginx snippets, units
#   /var/lib/querypump/valle_serena.sqlite            the demo database (built at install)
#   /var/cache/querypump/<user>/                      TempDir of each user, mode 0700
#   /var/log/querypump/<user>/                        access logs of each user, mode 0700
#
# CGI servers start the program in its own directory, and the program reads
# ./queryPumpMain.conf there, hence the directory of its own with the symlink.
# The paths inside the configuration are filled in at install time, so
# `cmake --install build --prefix DIR` gives a tree that works in DIR.

set(QP_CGI_DIR "lib/cgi-bin/querypump" CACHE STRING
    "Directory of the CGI program, relative to the prefix")
option(QP_INSTALL_DEMO_DB "Build the demo database at install time when it is missing" ON)

install(TARGETS queryPump RUNTIME DESTINATION "${QP_CGI_DIR}")

set(QP_SHARE_DIR "${CMAKE_INSTALL_DATADIR}/querypump")
install(DIRECTORY "${CMAKE_SOURCE_DIR}/demo/htdocs/"
        DESTINATION "${QP_SHARE_DIR}/htdocs"
        PATTERN "index.html" EXCLUDE)
install(DIRECTORY "${CMAKE_SOURCE_DIR}/demo/extra/" DESTINATION "${QP_SHARE_DIR}/extra")
install(PROGRAMS "${CMAKE_SOURCE_DIR}/demo/make-demo-db" DESTINATION "${QP_SHARE_DIR}")
install(FILES "${CMAKE_SOURCE_DIR}/README.md" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/querypump")

# The rest depends on the prefix given at install time: configuration
# files, include files and web server snippets are filled in then.
install(CODE "
  set(QP_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(QP_CGI_DIR \"${QP_CGI_DIR}\")
  set(QP_SHARE_DIR \"${QP_SHARE_DIR}\")
  set(QP_SYSCONFDIR \"${CMAKE_INSTALL_SYSCONFDIR}\")
  set(QP_LOCALSTATEDIR \"${CMAKE_INSTALL_LOCALSTATEDIR}\")
  set(QP_INSTALL_DEMO_DB \"${QP_INSTALL_DEMO_DB}\")
")
install(SCRIPT "${CMAKE_SOURCE_DIR}/cmake/install_site.cmake")
