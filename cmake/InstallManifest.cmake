# What an install puts on the machine, written where the uninstall finds it
# whatever the prefix: "${VRK_DATA_DIR}/installed-files" below DESTDIR, one
# "file <path>" line for each file and link and one "folder <path>" line for
# each folder the install made, paths as they are without DESTDIR. A second
# install adds to the list of the first.
#
# Included by the install script twice: with VRK_MANIFEST_STEP "before",
# first of all, to note the folders that are there already; with "after",
# last of all, to write the list of what the install's CMake noted.

# The install script runs under the policies of CMake 2.6.
cmake_policy(VERSION 3.20)

set(_root "$ENV{DESTDIR}")
set(_manifest "${_root}${VRK_DATA_DIR}/installed-files")

# The folders an install writes into, and those above them.
function(_vrk_install_folders out)
  set(folders "")
  foreach(dir IN ITEMS "${CMAKE_INSTALL_PREFIX}/${VRK_LIBDIR}" "${CMAKE_INSTALL_PREFIX}/bin"
                       /usr/lib/cups/filter /usr/share/ppd/vexa "${VRK_DATA_DIR}")
    while(NOT dir STREQUAL "/" AND NOT dir STREQUAL "")
      list(APPEND folders "${dir}")
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
  endforeach()
  # The package's own folders hold folders of their own.
  foreach(own IN ITEMS /usr/share/ppd/vexa "${VRK_DATA_DIR}")
    if(IS_DIRECTORY "${_root}${own}")
      file(GLOB_RECURSE below LIST_DIRECTORIES true "${_root}${own}/*")
      foreach(entry IN LISTS below)
        if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
          string(LENGTH "${_root}" skip)
          string(SUBSTRING "${entry}" ${skip} -1 entry)
          list(APPEND folders "${entry}")
        endif()
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${out} "${folders}" PARENT_SCOPE)
endfunction()

if(VRK_MANIFEST_STEP STREQUAL "before")
  _vrk_install_folders(folders)
  set(there "")
  foreach(dir IN LISTS folders)
    if(IS_DIRECTORY "${_root}${dir}")
      list(APPEND there "${dir}")
    endif()
  endforeach()
  # The install script is one scope: the last step sees this.
  set(VRK_FOLDERS_BEFORE "${there}")
  return()
endif()

# After: every file of this install, and the folders above them that were
# not there before it, with those a former install noted as its own.
set(there "${VRK_FOLDERS_BEFORE}")
set(files "")
set(made "")
if(EXISTS "${_manifest}")
  file(STRINGS "${_manifest}" lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^file (.+)$")
      list(APPEND files "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^folder (.+)$")
      list(APPEND made "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()
string(LENGTH "${_root}" skip)
foreach(path IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  # Absolute destinations are noted with DESTDIR, relative ones without.
  string(FIND "${path}" "${_root}/" at)
  if(skip GREATER 0 AND at EQUAL 0)
    string(SUBSTRING "${path}" ${skip} -1 path)
  endif()
  list(APPEND files "${path}")
  get_filename_component(dir "${path}" DIRECTORY)
  while(NOT dir STREQUAL "/" AND NOT dir IN_LIST there)
    list(APPEND made "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES files)
list(REMOVE_DUPLICATES made)
list(SORT files)
list(SORT made)
set(text "")
foreach(path IN LISTS files)
  string(APPEND text "file ${path}\n")
endforeach()
foreach(path IN LISTS made)
  string(APPEND text "folder ${path}\n")
endforeach()
file(WRITE "${_manifest}" "${text}")
file(CHMOD "${_manifest}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
message(STATUS "Installed: ${_manifest}")
