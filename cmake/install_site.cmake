# Install-time part of install.cmake: lays out the configuration, the
# include files, the web server snippets, the state directories and the
# demo database for the prefix of this installation. Reads QP_SOURCE_DIR,
# QP_CGI_DIR, QP_SHARE_DIR, QP_SYSCONFDIR, QP_LOCALSTATEDIR and
# QP_INSTALL_DEMO_DB, set by install.cmake.
# (Install scripts run without the project's policies; the placeholders
# @QP_...@ below must not be read as variable references.)
cmake_policy(VERSION 3.20)

# An absolute directory for a relative one of GNUInstallDirs, with its rules
# for the prefixes /, /usr and /opt/... (etc and var outside the prefix).
function(qp_full_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(full "${dir}")
  elseif(CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
    set(full "/${dir}")
  elseif(CMAKE_INSTALL_PREFIX MATCHES "^/opt/(.+)$")
    string(REGEX REPLACE "/+$" "" pkg "${CMAKE_MATCH_1}")
    set(full "/${dir}/opt/${pkg}")
  else()
    set(full "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  string(REGEX REPLACE "/+" "/" full "${full}")
  set(${out} "${full}" PARENT_SCOPE)
endfunction()

function(qp_prefix_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(full "${dir}")
  else()
    set(full "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  string(REGEX REPLACE "/+" "/" full "${full}")
  set(${out} "${full}" PARENT_SCOPE)
endfunction()

qp_full_dir(etc "${QP_SYSCONFDIR}")
qp_full_dir(var "${QP_LOCALSTATEDIR}")
qp_prefix_dir(share "${QP_SHARE_DIR}")
qp_prefix_dir(cgi "${QP_CGI_DIR}")
qp_prefix_dir(prefix_lib "lib")
set(conf_dir "${etc}/querypump")
set(data_dir "${var}/lib/querypump")
set(cache_dir "${var}/cache/querypump")
set(log_dir "${var}/log/querypump")
# The start directory of the FastCGI server run by a user of its own
# (systemd's querypump-fastcgi.service, spawn-fcgi).
set(fastcgi_dir "${prefix_lib}/querypump/fastcgi")
set(dest "$ENV{DESTDIR}")
# The users that run the program: the web server's for CGI, and the
# FastCGI server's own.
set(cgi_user "www-data")
set(fastcgi_user "_querypump")

# Writes a template with its placeholders filled in. Configuration files
# that already exist are the administrator's and stay as they are.
function(qp_fill from to keep)
  if(keep AND EXISTS "${dest}${to}")
    message(STATUS "Keeping: ${dest}${to}")
    return()
  endif()
  file(READ "${from}" text)
  foreach(pair
      "@QP_CONF_DIR@=${conf_dir}" "@QP_INCLUDE_DIR@=${share}/include"
      "@QP_DATA_DIR@=${data_dir}" "@QP_TEMP_DIR@=tmp" "@QP_LOG_DIR@=log"
      "@QP_EXTRA_DIR@=${share}/extra" "@QP_CGI_URL@=/cgi-bin/querypump/queryPump"
      "@QP_STATIC_URL@=/querypump" "@QP_CGI_DIR@=${cgi}" "@QP_HTDOCS_DIR@=${share}/htdocs"
      "@QP_LEAFLET_URL@=/javascript/leaflet" "@QP_LEAFLET_DIR@=/usr/share/javascript/leaflet"
      "@QP_FASTCGI_DIR@=${fastcgi_dir}" "@QP_FASTCGI_USER@=${fastcgi_user}"
      "@QP_CACHE_DIR@=${cache_dir}" "@QP_LOG_DIR_BASE@=${log_dir}"
      ${ARGN})
    string(FIND "${pair}" "=" at)
    string(SUBSTRING "${pair}" 0 ${at} key)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${pair}" ${at} -1 value)
    string(REPLACE "${key}" "${value}" text "${text}")
  endforeach()
  message(STATUS "Installing: ${dest}${to}")
  get_filename_component(dir "${dest}${to}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${dest}${to}" "${text}")
endfunction()

set(demo "${QP_SOURCE_DIR}/demo")
qp_fill("${demo}/conf/queryPumpMain.conf.in" "${conf_dir}/queryPumpMain.conf" TRUE)

# One include directory per instance of the main configuration: frame.inc
# names its instance.
file(READ "${demo}/conf/queryPumpMain.conf.in" main_conf)
string(REGEX MATCHALL "<InstanceConfig name=\"[^\"]*\" title=\"[^\"]*\"" entries "${main_conf}")
file(GLOB include_files "${demo}/include/*.inc")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^<InstanceConfig name=\"([^\"]*)\" title=\"([^\"]*)\"$" "\\1" name "${entry}")
  string(REGEX REPLACE "^<InstanceConfig name=\"([^\"]*)\" title=\"([^\"]*)\"$" "\\2" title "${entry}")
  qp_fill("${demo}/conf/${name}.xml.in" "${conf_dir}/${name}.xml" TRUE)
  foreach(inc IN LISTS include_files)
    get_filename_component(base "${inc}" NAME)
    qp_fill("${inc}" "${share}/include/${name}/${base}" FALSE
            "@QP_INSTANCE@=${name}" "@QP_INSTANCE_TITLE@=${title}")
  endforeach()
endforeach()

foreach(server apache lighttpd nginx)
  qp_fill("${demo}/webserver/${server}-querypump.conf.in"
          "${share}/examples/${server}-querypump.conf" FALSE)
endforeach()
# The FastCGI server: lighttpd and nginx snippets and the systemd units, as examples.
foreach(example lighttpd-querypump-fastcgi.conf nginx-querypump-fastcgi.conf
        querypump-fastcgi.socket querypump-fastcgi.service)
  qp_fill("${demo}/webserver/${example}.in" "${share}/examples/${example}" FALSE)
endforeach()

# The program reads ./queryPumpMain.conf in its start directory, and the
# example configuration names TempDir and LogFileDirPath relative to it
# ("tmp", "log"): each start directory links them to the directories of the
# user that starts there, so that every user has a TempDir of its own.
#   lib/cgi-bin/querypump/   the CGI program (and lighttpd's FastCGI processes): www-data
#   lib/querypump/fastcgi/   the FastCGI server of its own user (--config=.../queryPumpMain.conf)
function(qp_link target name)
  message(STATUS "Installing: ${dest}${name} -> ${target}")
  get_filename_component(dir "${dest}${name}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(CREATE_LINK "${target}" "${dest}${name}" SYMBOLIC)
endfunction()
foreach(pair "${cgi}=${cgi_user}" "${fastcgi_dir}=${fastcgi_user}")
  string(REGEX REPLACE "=.*" "" start "${pair}")
  string(REGEX REPLACE ".*=" "" user "${pair}")
  qp_link("${conf_dir}/queryPumpMain.conf" "${start}/queryPumpMain.conf")
  qp_link("${cache_dir}/${user}" "${start}/tmp")
  qp_link("${log_dir}/${user}" "${start}/log")
  # TempDir is for its user alone, since the downloads reopen their
  # temporary files by name; the access logs are its user's too. After
  # installing: chown USER: DIR for each (the Debian package does).
  foreach(dir "${cache_dir}/${user}" "${log_dir}/${user}")
    file(MAKE_DIRECTORY "${dest}${dir}")
    file(CHMOD "${dest}${dir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    message(STATUS "Installing: ${dest}${dir} (mode 0700, for ${user})")
  endforeach()
endforeach()
file(MAKE_DIRECTORY "${dest}${data_dir}")

if(QP_INSTALL_DEMO_DB AND NOT EXISTS "${dest}${data_dir}/valle_serena.sqlite")
  execute_process(COMMAND "${demo}/make-demo-db" "${dest}${data_dir}/valle_serena.sqlite"
                  RESULT_VARIABLE status OUTPUT_QUIET)
  if(status EQUAL 0)
    message(STATUS "Installing: ${dest}${data_dir}/valle_serena.sqlite (demo database)")
  else()
    message(WARNING "The demo database could not be built (sqlite3 and libsqlite3-mod-spatialite "
                    "are needed); build it later with ${share}/make-demo-db ${data_dir}/valle_serena.sqlite")
  endif()
endif()
