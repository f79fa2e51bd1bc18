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
set(conf_dir "${etc}/querypump")
set(data_dir "${var}/lib/querypump")
set(temp_dir "${data_dir}/tmp")
set(log_dir "${var}/log/querypump")
set(dest "$ENV{DESTDIR}")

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
      "@QP_DATA_DIR@=${data_dir}" "@QP_TEMP_DIR@=${temp_dir}" "@QP_LOG_DIR@=${log_dir}"
      "@QP_EXTRA_DIR@=${share}/extra" "@QP_CGI_URL@=/cgi-bin/querypump/queryPump"
      "@QP_STATIC_URL@=/querypump" "@QP_CGI_DIR@=${cgi}" "@QP_HTDOCS_DIR@=${share}/htdocs"
      "@QP_LEAFLET_URL@=/javascript/leaflet" "@QP_LEAFLET_DIR@=/usr/share/javascript/leaflet"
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

# The program finds its configuration in its own directory.
message(STATUS "Installing: ${dest}${cgi}/queryPumpMain.conf -> ${conf_dir}/queryPumpMain.conf")
file(MAKE_DIRECTORY "${dest}${cgi}")
file(CREATE_LINK "${conf_dir}/queryPumpMain.conf" "${dest}${cgi}/queryPumpMain.conf" SYMBOLIC)

# State directories. TempDir is for the web server's user alone, since the
# downloads reopen their temporary files by name: after installing,
#   chown www-data: /var/lib/querypump/tmp /var/log/querypump
file(MAKE_DIRECTORY "${dest}${temp_dir}" "${dest}${log_dir}")
file(CHMOD "${dest}${temp_dir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
message(STATUS "Installing: ${dest}${temp_dir} (mode 0700) and ${dest}${log_dir}")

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
