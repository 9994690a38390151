# CPack, between the install into its staging tree and the package: the
# empty settings directory the install makes (etc/qelpdftk) is left out,
# and postinst makes it on the server instead. A directory dpkg owns would
# stay behind a removal that keeps the operator's unit settings, with a
# warning, and a purge could not take it.
foreach(dir etc/qelpdftk etc)
  set(ruta "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${dir}")
  if(IS_DIRECTORY "${ruta}")
    file(GLOB dentro "${ruta}/*")
    if(NOT dentro)
      file(REMOVE_RECURSE "${ruta}")
    endif()
  endif()
endforeach()
