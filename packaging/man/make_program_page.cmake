# Makes a program's man page with help2man from its --help and --version, and
# adds a COMMANDS section with each subcommand's own --help, which help2man
# alone leaves out. The help's "Exit status:" block becomes the page's EXIT
# STATUS section.
#
#   cmake -DPROGRAM=path -DHELP2MAN=path -DINCLUDE=page.h2m -DOUTPUT=page.1 -P make_program_page.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var PROGRAM HELP2MAN INCLUDE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

# Help texts are read by a program that must not find any scanner, real or
# virtual, while it is at it.
set(ENV{TAVRIN_VIRTUAL_SCANNER} "")
unset(ENV{TAVRIN_VIRTUAL_SCANNER})

function(run_help out)
  execute_process(COMMAND ${PROGRAM} ${ARGN} --help
    OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGN} --help failed (${rc}): ${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Lines of a text as a CMake list; list separators and brackets in the text
# are kept aside as placeholders and put back by restore_line.
function(text_lines out text)
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(restore_line out line)
  string(REPLACE "<semicolon>" ";" line "${line}")
  string(REPLACE "<open>" "[" line "${line}")
  string(REPLACE "<close>" "]" line "${line}")
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

function(roff out line)
  restore_line(line "${line}")
  string(REPLACE "\\" "\\e" line "${line}")
  string(REPLACE "-" "\\-" line "${line}")
  if(line MATCHES "^[.']")
    set(line "\\&${line}")
  endif()
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# The subcommands listed by the program's own help.
run_help(main_help)
text_lines(lines "${main_help}")
set(commands "")
set(in_list FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^[A-Za-z].*:$")
    set(in_list FALSE)
    if(line MATCHES "^Subcommands:$")
      set(in_list TRUE)
    endif()
  elseif(in_list AND line MATCHES "^  ([a-z][a-z0-9-]*)( |$)")
    list(APPEND commands ${CMAKE_MATCH_1})
  endif()
endforeach()

file(READ ${INCLUDE} include_text)
set(section "")
foreach(command IN LISTS commands)
  run_help(help ${command})
  text_lines(lines "${help}")
  string(APPEND section ".SS \"${command}\"\n")
  set(item FALSE)
  set(skipping FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^Usage: (.*)$")
      roff(usage "${CMAKE_MATCH_1}")
      string(APPEND section ".PP\nUsage: \\fB${usage}\\fR\n")
      set(item FALSE)
    elseif(line MATCHES "^[A-Za-z].*:$")
      set(item FALSE)
    elseif(line MATCHES "^  (-h,--help|--help)( |$)")
      set(item FALSE) # the same in every subcommand; said once under OPTIONS
      set(skipping TRUE)
    elseif(line MATCHES "^  ([^ ]+( [^ ]+)*)   *([^ ].*)$") # names hold single spaces only
      roff(option_text "${CMAKE_MATCH_1}")
      roff(text "${CMAKE_MATCH_3}")
      string(APPEND section ".TP\n\\fB${option_text}\\fR\n${text}\n")
      set(item TRUE)
      set(skipping FALSE)
    elseif(line MATCHES "^  ([^ ].*)$")
      roff(option_text "${CMAKE_MATCH_1}")
      string(APPEND section ".TP\n\\fB${option_text}\\fR\n")
      set(item TRUE)
      set(skipping FALSE)
    elseif(line MATCHES "^    *([^ ].*)$")
      # a wrapped description continues the item above it
      if(NOT skipping)
        roff(text "${CMAKE_MATCH_1}")
        if(NOT item)
          string(APPEND section ".PP\n")
        endif()
        string(APPEND section "${text}\n")
      endif()
    elseif(line MATCHES "[^ ]")
      roff(text "${line}")
      string(APPEND section ".PP\n${text}\n")
      set(item FALSE)
    endif()
  endforeach()
endforeach()

set(generated_include ${OUTPUT}.h2m)
if(section)
  file(WRITE ${generated_include} "[COMMANDS]\n${section}\n${include_text}")
else()
  file(WRITE ${generated_include} "${include_text}")
endif()

# help2man reads the help through a stand-in that marks the exit statuses
# as a section of their own ("*Section*" is help2man's mark for one).
string(REGEX REPLACE "(^|\n)Exit status:\n" "\\1*Exit status*\n" page_help "${main_help}")
set(page_help_file ${OUTPUT}.help)
file(WRITE ${page_help_file} "${page_help}")
get_filename_component(program_name ${PROGRAM} NAME)
set(stand_in_dir ${OUTPUT}.program)
file(MAKE_DIRECTORY ${stand_in_dir})
set(stand_in ${stand_in_dir}/${program_name})
file(WRITE ${stand_in} "#!/bin/sh\nif [ \"$1\" = --version ]; then exec '${PROGRAM}' --version; fi\nexec cat '${page_help_file}'\n")
file(CHMOD ${stand_in} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

execute_process(COMMAND ${HELP2MAN} --no-info --section=1 --include=${generated_include}
    --output=${OUTPUT}.new ${stand_in}
  RESULT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${PROGRAM} (${rc}): ${errors}")
endif()
file(RENAME ${OUTPUT}.new ${OUTPUT})
