# cmake -DOVMHOST=<ovmhost> -DHELP2MAN=<help2man> -DOUTPUT=<ovmhost.1> -P man_page.cmake
#
# Writes ovmhost's man page from its own help: help2man turns the top-level
# --help and --version into the page, and a COMMANDS section gives each
# command's --help (a command with commands of its own, such as patch, gives
# theirs too). The commands are read from the help's "Subcommands:" list, so
# a new command is in the page without a change here.
cmake_minimum_required(VERSION 3.25)

# The commands listed under "Subcommands:" in `help`.
function(subcommands help out)
  string(REPLACE ";" "\\;" help "${help}")
  string(REPLACE "\n" ";" lines "${help}")
  set(names)
  set(inside FALSE)
  foreach(line IN LISTS lines)
    if(line STREQUAL "Subcommands:")
      set(inside TRUE)
    elseif(inside AND line MATCHES "^  ([a-z][a-z-]*)( |$)")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(inside)
      break()
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# `text` as roff prints it: backslashes and minus signs escaped, and no line
# taken for a request.
function(roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# One command's --help as a subsection: its description filled, each option
# a tagged paragraph, its example as a display.
function(command_section command out)
  separate_arguments(words UNIX_COMMAND "${command}")
  execute_process(COMMAND "${OVMHOST}" ${words} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ovmhost ${command} --help failed (${status})")
  endif()
  # Semicolons would split the list of lines.
  string(REPLACE ";" "\\;" help "${help}")
  string(REPLACE "\n" ";" lines "${help}")
  set(roff ".SS \"ovmhost ${command}\"\n")
  # A line of two spaces and text is an example, unless the next line,
  # indented to the descriptions' column, makes it an option too long to
  # share a line with its description.
  set(pending "")
  foreach(line IN LISTS lines)
    if(pending AND line MATCHES "^          +([^ ].*)$")
      roff_text("${CMAKE_MATCH_1}" description)
      string(APPEND roff ".TP\n\\fB${pending}\\fR\n${description}\n")
      set(pending "")
      continue()
    elseif(pending)
      string(APPEND roff ".IP\n.nf\n${pending}\n.fi\n")
      set(pending "")
    endif()
    if(line STREQUAL "")
      continue()
    elseif(line MATCHES "^Usage: (.*)$")
      roff_text("${CMAKE_MATCH_1}" usage)
      string(APPEND roff ".PP\n\\fBUsage:\\fR ${usage}\n")
    elseif(line MATCHES "^([A-Za-z][A-Za-z ]*):$")
      string(APPEND roff ".PP\n\\fB${CMAKE_MATCH_1}:\\fR\n")
    elseif(line MATCHES "^  +([^ ].*[^ ])   *([^ ].*)$")
      roff_text("${CMAKE_MATCH_1}" term)
      roff_text("${CMAKE_MATCH_2}" description)
      string(APPEND roff ".TP\n\\fB${term}\\fR\n${description}\n")
    elseif(line MATCHES "^  +([^ ].*)$")
      roff_text("${CMAKE_MATCH_1}" pending)
    else()
      roff_text("${line}" paragraph)
      string(APPEND roff ".PP\n${paragraph}\n")
    endif()
  endforeach()
  if(pending)
    string(APPEND roff ".IP\n.nf\n${pending}\n.fi\n")
  endif()
  set(${out} "${roff}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${OVMHOST}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ovmhost --help failed (${status})")
endif()
subcommands("${help}" commands)
execute_process(COMMAND "${OVMHOST}" --version OUTPUT_VARIABLE version RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ovmhost --version failed (${status})")
endif()
string(STRIP "${version}" version)
string(REGEX REPLACE "\n.*" "" version_line "${version}")

# The footer's examples and exit statuses, line by line: help2man would
# fill the examples into one paragraph.
string(REPLACE ";" "\\;" footer_lines "${help}")
string(REPLACE "\n" ";" footer_lines "${footer_lines}")
set(part "")
set(examples "")
set(statuses "")
foreach(line IN LISTS footer_lines)
  if(line MATCHES "^([A-Za-z][A-Za-z ]*):$")
    set(part "${CMAKE_MATCH_1}")
  elseif(part STREQUAL "Examples" AND line MATCHES "^  +([^ ].*)$")
    roff_text("${CMAKE_MATCH_1}" example)
    string(APPEND examples "${example}\n")
  elseif(part STREQUAL "Exit status" AND line MATCHES "^  ([0-9]+)  +(.*)$")
    roff_text("${CMAKE_MATCH_2}" meaning)
    string(APPEND statuses ".TP\n\\fB${CMAKE_MATCH_1}\\fR\n${meaning}\n")
  elseif(part STREQUAL "Exit status" AND line MATCHES "^      +(.*)$")
    roff_text("${CMAKE_MATCH_1}" meaning)
    string(APPEND statuses "${meaning}\n")
  endif()
endforeach()
if(examples STREQUAL "" OR statuses STREQUAL "")
  message(FATAL_ERROR "ovmhost --help has no examples or no exit statuses")
endif()
if(NOT commands)
  message(FATAL_ERROR "ovmhost --help lists no commands")
endif()

set(include "[COMMANDS]\nEach command's own \\fB\\-\\-help\\fR, as \\fBovmhost\\fR \\fIcommand\\fR \\fB\\-\\-help\\fR prints it.\n")
foreach(command IN LISTS commands)
  command_section("${command}" section)
  string(APPEND include "${section}")
  execute_process(COMMAND "${OVMHOST}" ${command} --help OUTPUT_VARIABLE command_help)
  subcommands("${command_help}" inner)
  foreach(subcommand IN LISTS inner)
    command_section("${command} ${subcommand}" section)
    string(APPEND include "${section}")
  endforeach()
endforeach()
roff_text("${version}" version_text)
string(REPLACE "\n" "\n.br\n" version_text "${version_text}")
string(APPEND include
  "[=EXAMPLES]\n.nf\n${examples}.fi\n"
  "[EXIT STATUS]\nThe same for every command:\n${statuses}"
  "[VERSION]\n${version_text}\n"
  "[SEE ALSO]\nThe host guide, the validator's checks and the JSON documents of \\fB\\-\\-json\\fR: "
  "docs/host\\-guide.md, docs/validator.md and docs/json\\-output.md in the SDK.\n")

get_filename_component(folder "${OUTPUT}" DIRECTORY)
set(include_file "${folder}/ovmhost.1.include")
file(WRITE "${include_file}" "${include}")
execute_process(
  COMMAND "${HELP2MAN}" --no-info --no-discard-stderr --section=1
    "--name=loads plug-in modules, shows their description documents and drives their plug-ins"
    "--version-string=${version_line}" "--include=${include_file}" "--output=${OUTPUT}.new" "${OVMHOST}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed (${status})")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
