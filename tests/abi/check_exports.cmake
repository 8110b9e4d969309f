# The library's exports against the list kept in the repository: the shared
# object's defined dynamic symbols, each with its version, must be exactly the
# lines of LIST, and the archive's global defined symbols exactly its function
# names (the archive has no versions). A symbol that leaks, disappears or
# changes its version fails here, before a user's program meets it.
#   cmake -DNM=nm -DSHARED=libzem.so -DSTATIC=libzem.a -DLIST=exported_symbols.txt -P check_exports.cmake
if(NOT NM)
  message("nm not found: the exports cannot be read")
  return() # ctest counts the missing tool through SKIP_REGULAR_EXPRESSION
endif()
file(STRINGS "${LIST}" expected)
list(SORT expected)

# The lines nm prints for the defined symbols of FILE that FLAG selects.
function(defined_symbols flag file result)
  execute_process(COMMAND "${NM}" ${flag} --defined-only "${file}"
                  OUTPUT_VARIABLE out RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} ${flag} ${file} failed")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${out}")
  set(${result} "${lines}" PARENT_SCOPE)
endfunction()

defined_symbols(-D "${SHARED}" lines)
set(shared)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND shared "${name}")
endforeach()
list(SORT shared)
if(NOT shared STREQUAL expected)
  string(REPLACE ";" "\n  " got "${shared}")
  string(REPLACE ";" "\n  " want "${expected}")
  message(FATAL_ERROR "${SHARED} exports\n  ${got}\nbut ${LIST} lists\n  ${want}")
endif()

defined_symbols(-g "${STATIC}" lines)
set(archive)
foreach(line IN LISTS lines)
  if(line MATCHES ":$") # the member's name
    continue()
  endif()
  if(NOT line MATCHES "^[0-9a-fA-F]* T zem_")
    message(FATAL_ERROR "${STATIC} has a global that is not a zem_ function: ${line}")
  endif()
  string(REGEX REPLACE "^[0-9a-fA-F]* T " "" name "${line}")
  list(APPEND archive "${name}")
endforeach()
list(SORT archive)
set(functions ${expected})
list(FILTER functions INCLUDE REGEX "@@")
list(TRANSFORM functions REPLACE "@@.*" "")
if(NOT archive STREQUAL functions)
  message(FATAL_ERROR "${STATIC} has the globals ${archive}, the list ${functions}")
endif()
message("exports as listed: ${SHARED} and ${STATIC}")
