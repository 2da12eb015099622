# One library per source folder, and a build that refuses an include pointing upward.
#
# Sources include each other as "<folder>/<File>.h", but the source tree itself is on no
# include path. Instead every library gets an include root of its own in the build tree:
# a folder holding one symbolic link named after the source folder (or links to single
# headers, for a library made of a few files of a folder). A library sees its own root
# and, through target_link_libraries, the roots of the libraries it links, and nothing
# else. So "ftp/Ftp.h" written in cache/ names no file the compiler can find, and the
# compile fails; the link graph and the include graph are the same graph.
#
# The compiler cannot see a path that climbs out of the folder ("../ftp/Ftp.h"), and
# where symbolic links cannot be made (a Windows account without the right to) the roots
# are replaced by the source tree. A scan at configure time covers both: it reads every
# quoted include of a library's files and stops the configuration, naming the file and
# the rule, when it reaches a folder the library does not link or climbs with "..".

set(SKIFFER_LAYER_FOLDERS platform support desktop cache dialup remote ftp sftp session terminal window editors app)
set(SKIFFER_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include-roots)
# The libraries that may link Qt Widgets, themselves or through a library they use;
# below them nothing opens a window.
set(SKIFFER_WIDGET_LIBRARIES skiffer_window skiffer_editors skiffer_app)

# Makes `link` a symbolic link to `target` unless it is one already. Never deletes: a
# link to a source folder is not something to remove recursively by mistake.
function(skiffer_link target link result)
  set(ok TRUE)
  if(NOT IS_SYMLINK ${link})
    file(CREATE_LINK ${target} ${link} RESULT failed SYMBOLIC)
    if(failed)
      set(ok FALSE)
    endif()
  endif()
  set(${result} ${ok} PARENT_SCOPE)
endfunction()

# Builds the include root of `name` exposing `folder` (all of it when no files are given).
function(skiffer_include_root name folder files out_dir)
  set(root ${SKIFFER_INCLUDE_ROOTS}/${name})
  set(ok TRUE)
  if(files)
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(f IN LISTS files)
      skiffer_link(${CMAKE_SOURCE_DIR}/${folder}/${f} ${root}/${folder}/${f} linked)
      if(NOT linked)
        set(ok FALSE)
      endif()
    endforeach()
  else()
    file(MAKE_DIRECTORY ${root})
    skiffer_link(${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} ok)
  endif()
  if(ok)
    set(${out_dir} ${root} PARENT_SCOPE)
  else()
    message(WARNING "No symbolic links here: ${name} includes from the source tree; only the include scan guards the layers.")
    set(${out_dir} ${CMAKE_SOURCE_DIR} PARENT_SCOPE)
  endif()
endfunction()

# Stops the configuration when a file includes what its library may not see. `sees`
# holds "folder/" for a whole folder and "folder/File.h" for a single header.
function(skiffer_check_includes name sources sees)
  foreach(file IN LISTS sources)
    if(NOT file MATCHES "\\.(cpp|h)$")
      continue()
    endif()
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" path "${line}")
      file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${file})
      if(path MATCHES "(^|/)\\.\\.(/|$)" OR path MATCHES "^/")
        message(FATAL_ERROR "${shown}: #include \"${path}\" climbs out of its folder; "
                            "write it as \"<folder>/<File>.h\"")
      endif()
      if(NOT path MATCHES "^([^/]+)/")
        continue()  # beside the including file, or generated (ui_*.h)
      endif()
      set(top ${CMAKE_MATCH_1})
      if(NOT top IN_LIST SKIFFER_LAYER_FOLDERS OR "${top}/" IN_LIST sees OR path IN_LIST sees)
        continue()
      endif()
      message(FATAL_ERROR "${shown}: #include \"${path}\" reaches ${top}/, which ${name} does not link. "
                          "Dependencies point down only (see DESIGN.md, Layout).")
    endforeach()
  endforeach()
endfunction()

# skiffer_library(<name> FOLDER <folder> [FILES <files>...] [EXCLUDE <files>...]
#                 [USES <our libraries>...] [QT <Qt6 components>...])
# FILES: the library is these files of the folder (its root exposes their headers);
# otherwise it is every .cpp/.h/.ui/.qrc of the folder but the EXCLUDE ones. A library
# of headers only becomes an INTERFACE library.
function(skiffer_library name)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "FOLDER" "FILES;EXCLUDE;USES;QT")
  set(dir ${CMAKE_SOURCE_DIR}/${L_FOLDER})
  set(sources)
  set(headers)
  if(L_FILES)
    foreach(f IN LISTS L_FILES)
      list(APPEND sources ${dir}/${f})
      if(f MATCHES "\\.h$")
        list(APPEND headers ${f})
      endif()
    endforeach()
    set(exposes)
    foreach(h IN LISTS headers)
      list(APPEND exposes ${L_FOLDER}/${h})
    endforeach()
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h ${dir}/*.ui ${dir}/*.qrc)
    foreach(f IN LISTS L_EXCLUDE)
      list(REMOVE_ITEM sources ${dir}/${f})
    endforeach()
    set(exposes ${L_FOLDER}/)
  endif()

  set(qt)
  foreach(c IN LISTS L_QT)
    list(APPEND qt Qt6::${c})
  endforeach()

  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.cpp$")
  skiffer_include_root(${name} ${L_FOLDER} "${headers}" root)
  if(compiled)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${root})
    target_link_libraries(${name} PUBLIC ${L_USES} ${qt})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    target_link_libraries(${name} INTERFACE ${L_USES} ${qt})
  endif()

  set(widgets FALSE)
  if("Widgets" IN_LIST L_QT)
    set(widgets TRUE)
  endif()
  foreach(dep IN LISTS L_USES)
    get_property(dep_widgets TARGET ${dep} PROPERTY SKIFFER_WIDGETS)
    if(dep_widgets)
      set(widgets TRUE)
    endif()
  endforeach()
  if(widgets AND NOT name IN_LIST SKIFFER_WIDGET_LIBRARIES)
    message(FATAL_ERROR "${name} links Qt Widgets; only ${SKIFFER_WIDGET_LIBRARIES} may (see DESIGN.md, Layout).")
  endif()
  set_property(TARGET ${name} PROPERTY SKIFFER_WIDGETS ${widgets})

  set(sees ${exposes})
  foreach(dep IN LISTS L_USES)
    get_property(dep_sees TARGET ${dep} PROPERTY SKIFFER_SEES)
    list(APPEND sees ${dep_sees})
  endforeach()
  list(REMOVE_DUPLICATES sees)
  set_property(TARGET ${name} PROPERTY SKIFFER_SEES ${sees})
  skiffer_check_includes(${name} "${sources}" "${sees}")
endfunction()
