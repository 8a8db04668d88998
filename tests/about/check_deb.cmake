# Builds the .deb from a finished build tree and checks what it holds, what it
# depends on, that the unpacked batch decoder runs and that the Receive window's
# module is where the unpacked window program looks for it (MODULE_DIR, from the
# program's folder).
#   cmake -DBUILD_DIR=<build tree> -DWORK_DIR=<scratch dir> -DMODULE_DIR=<path> -P check_deb.cmake

function(Run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(JOIN " " line ${ARGN})
    message(FATAL_ERROR "'${line}' failed (${status}):\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
Run(${CMAKE_CPACK_COMMAND} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR})
file(GLOB debs ${WORK_DIR}/tolvrin_*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one tolvrin .deb in ${WORK_DIR}, found: ${debs}")
endif()

Run(dpkg-deb --contents ${debs})
set(contents "${out}")
foreach(path
    usr/bin/tolvrin
    usr/bin/tolvrin-decode
    usr/bin/nconvert
    usr/share/applications/io.github.tolvrin.Tolvrin.desktop
    usr/share/metainfo/io.github.tolvrin.Tolvrin.metainfo.xml
    usr/share/icons/hicolor/64x64/apps/tolvrin.png
    usr/share/icons/hicolor/256x256/apps/tolvrin.png
    usr/share/icons/hicolor/scalable/apps/tolvrin.svg
    usr/share/doc/tolvrin/copyright)
  string(FIND "${contents}" " ./${path}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package lacks /${path}; it holds:\n${contents}")
  endif()
endforeach()

Run(dpkg-deb --field ${debs} Depends)
set(depends "${out}")
foreach(package libqt6core6 libqt6gui6 libqt6widgets6 libqt6charts6 libqt6multimedia6 libqt6network6 qt6-qpa-plugins
        libpq5 libcurl4 libsndfile1)
  if(NOT depends MATCHES "(^|[ ,])${package}([ ,(]|\n|$)")
    message(FATAL_ERROR "the package does not depend on ${package}: Depends: ${depends}")
  endif()
endforeach()

Run(dpkg-deb -x ${debs} ${WORK_DIR}/root)
Run(${WORK_DIR}/root/usr/bin/tolvrin-decode --version)
cmake_path(ABSOLUTE_PATH MODULE_DIR BASE_DIRECTORY ${WORK_DIR}/root/usr/bin NORMALIZE OUTPUT_VARIABLE modules)
if(NOT EXISTS ${modules}/libtolvrin_receive.so)
  message(FATAL_ERROR "the window program looks for its module in ${modules}, which holds no libtolvrin_receive.so")
endif()
message(STATUS "${debs} holds every file; Depends: ${depends}")
