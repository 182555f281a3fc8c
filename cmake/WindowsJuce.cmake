# JUCE 7 and the image libraries it decodes with, for a Windows (mingw-w64) tree.
# Debian ships libpng and libjpeg for Linux only: scripts/win-image-libs builds
# them from Debian's source packages, once per build tree. Debian's JUCE forces
# its bundled copies of zlib, libpng and libjpeg off, so the system ones are used.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(kl_win_arch x86_64)
else()
  set(kl_win_arch i686)
endif()
set(kl_mingw_root /usr/${kl_win_arch}-w64-mingw32)

set(KL_IMAGE_LIBS ${CMAKE_BINARY_DIR}/image-libs)
if(NOT EXISTS ${KL_IMAGE_LIBS}/lib/libpng.a OR NOT EXISTS ${KL_IMAGE_LIBS}/lib/libjpeg.a)
  message(STATUS "Building libpng and libjpeg for ${kl_win_arch} from Debian's sources")
  set(image_libs_log ${KL_IMAGE_LIBS}/build.log)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/win-image-libs ${kl_win_arch} ${KL_IMAGE_LIBS} ${image_libs_log}
                  RESULT_VARIABLE image_libs_result)
  if(NOT image_libs_result EQUAL 0)
    message(FATAL_ERROR "scripts/win-image-libs failed for ${kl_win_arch}; its log: ${image_libs_log}")
  endif()
endif()

add_library(kl_image_libs INTERFACE)
target_include_directories(kl_image_libs SYSTEM INTERFACE ${KL_IMAGE_LIBS}/include)
# png before jpeg before z; JUCE's config also links juce_core to a bare z.
target_link_libraries(kl_image_libs INTERFACE ${KL_IMAGE_LIBS}/lib/libpng.a ${KL_IMAGE_LIBS}/lib/libjpeg.a z)
target_link_directories(kl_image_libs INTERFACE ${kl_mingw_root}/lib)

set(kl_juce_config_dir /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5)
if(kl_win_arch STREQUAL "x86_64")
  set(JUCE_DIR ${kl_juce_config_dir} CACHE PATH "Debian's JUCE CMake package")
  find_package(JUCE 7.0.5 CONFIG REQUIRED)
else()
  # The package refuses a 32-bit consumer, and JUCE 7.0.5 stands in for
  # __uuidof on 32-bit MinGW in a way that clashes with mingw-w64's own: a
  # symlink copy of the modules in the tree with that one header patched, and
  # a copy of the package's config that points at it.
  set(juce_copy ${CMAKE_BINARY_DIR}/juce-i686)
  set(patched_header juce_core/native/juce_win32_ComSmartPtr.h)
  set(patch_file ${CMAKE_SOURCE_DIR}/cmake/juce-mingw-i686.patch)
  if(NOT EXISTS ${juce_copy}/patched OR ${patch_file} IS_NEWER_THAN ${juce_copy}/patched)
    file(REMOVE_RECURSE ${juce_copy})
    file(MAKE_DIRECTORY ${juce_copy})
    execute_process(COMMAND cp -as /usr/share/juce/modules ${juce_copy}/modules COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE ${juce_copy}/modules/${patched_header})
    file(COPY_FILE /usr/share/juce/modules/${patched_header} ${juce_copy}/modules/${patched_header})
    file(CHMOD ${juce_copy}/modules/${patched_header} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    execute_process(COMMAND patch -p1 --quiet --forward -i ${patch_file}
                    WORKING_DIRECTORY ${juce_copy}/modules COMMAND_ERROR_IS_FATAL ANY)
    file(TOUCH ${juce_copy}/patched)
  endif()
  file(READ ${kl_juce_config_dir}/JUCEConfig.cmake juce_config)
  string(REPLACE "\${CMAKE_CURRENT_LIST_DIR}" "${kl_juce_config_dir}" juce_config "${juce_config}")
  string(REPLACE "/usr/share/juce/modules" "${juce_copy}/modules" juce_config "${juce_config}")
  file(WRITE ${juce_copy}/JUCEConfig.cmake "${juce_config}")
  include(${juce_copy}/JUCEConfig.cmake)
endif()
