# Install-time step of packaging/CMakeLists.txt: fills the scripts and units
# with the absolute paths of this install and installs them. GNU's rule for
# the configuration directory: prefix /usr -> /etc, /opt/x -> /etc/opt/x,
# anything else -> <prefix>/etc.
set(prefijo "${CMAKE_INSTALL_PREFIX}")
if(prefijo STREQUAL "/usr")
  set(sysconf "/etc")
elseif(prefijo MATCHES "^/opt/")
  set(sysconf "/etc${prefijo}")
else()
  set(sysconf "${prefijo}/etc")
endif()
set(QEL_BINDIR "${prefijo}/${QEL_REL_BINDIR}")
set(QEL_LIBEXECDIR "${prefijo}/${QEL_REL_LIBEXECDIR}")
set(QEL_DATADIR "${prefijo}/${QEL_REL_DATADIR}")
set(QEL_DOCDIR "${prefijo}/${QEL_REL_DOCDIR}")
set(QEL_CONFDIR "${sysconf}/qelpdftk")

# The systemd directories (see packaging/CMakeLists.txt): as configured,
# else systemd's own for an install into its prefix, else below the prefix.
function(dir_systemd salida configurado de_systemd bajo_prefijo)
  if(configurado AND IS_ABSOLUTE "${configurado}")
    set(dir "${configurado}")
  elseif(configurado)
    set(dir "${prefijo}/${configurado}")
  elseif(de_systemd AND prefijo STREQUAL QEL_SYSTEMD_PREFIX)
    set(dir "${de_systemd}")
  else()
    set(dir "${prefijo}/${bajo_prefijo}")
  endif()
  set(${salida} "${dir}" PARENT_SCOPE)
endfunction()
dir_systemd(unidades "${QEL_UNITDIR}" "${QEL_SYSTEMD_UNITDIR_PC}" lib/systemd/system)
dir_systemd(generadores "${QEL_GENERATORDIR}" "${QEL_SYSTEMD_GENERATORDIR_PC}"
            lib/systemd/system-generators)

# A directory of its own for each install, so that two installs running
# side by side (another prefix, the package) never share a half-written file.
string(RANDOM LENGTH 12 azar)
set(tmp "${QEL_PLANTILLAS_TMP}/plantillas-${azar}")
set(ejecutable OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
               WORLD_READ WORLD_EXECUTE)
set(lectura OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

macro(instala plantilla destino permisos)
  string(REGEX REPLACE "\\.in$" "" nombre "${plantilla}")
  configure_file("${QEL_PLANTILLAS_FUENTE}/${plantilla}" "${tmp}/${nombre}" @ONLY)
  file(INSTALL "${tmp}/${nombre}" DESTINATION "${destino}" FILE_PERMISSIONS ${${permisos}})
endmacro()

instala(qelpdftk-base.in "${prefijo}/${QEL_REL_SBINDIR}" ejecutable)
instala(qelpdftk-ventana.in "${QEL_LIBEXECDIR}" ejecutable)
instala(qelpdftk-generator.in "${generadores}" ejecutable)
instala(qelpdftk@.service.in "${unidades}" lectura)
instala(qelpdftk@.timer.in "${unidades}" lectura)
file(MAKE_DIRECTORY "$ENV{DESTDIR}${QEL_CONFDIR}")
file(REMOVE_RECURSE "${tmp}")
