# Build helpers shared by every folder.

macro(quarro_setup_flags)
  add_compile_options(-Wall -Wextra -Wformat=2 -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports std::string and std::vector inserts as overlapping or
    # overflowing copies at -O2 (GCC bugs 105329, 106199): false positives
    # that -Werror would turn into failures. AddressSanitizer covers the
    # real ones.
    add_compile_options(-Wno-restrict -Wno-stringop-overflow)
  endif()
  if(QUARRO_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
  if(QUARRO_WERROR)
    add_compile_options(-Werror)
  endif()
  if(QUARRO_SANITIZE)
    add_compile_options(-fsanitize=${QUARRO_SANITIZE} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${QUARRO_SANITIZE})
    if(QUARRO_SANITIZE MATCHES "undefined")
      add_compile_options(-fno-sanitize-recover=all)
    endif()
  endif()
endmacro()

# A static library made of every .cpp below DIR (new files need no edit here).
function(quarro_add_folder_library NAME DIR)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${DIR}/*.cpp ${CMAKE_SOURCE_DIR}/${DIR}/*.c)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${DIR}/${excluded}$")
  endforeach()
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${NAME} STATIC ${sources})
  target_include_directories(${NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  set_target_properties(${NAME} PROPERTIES LINK_INTERFACE_MULTIPLICITY 4)
endfunction()
