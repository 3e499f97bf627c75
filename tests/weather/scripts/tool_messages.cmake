# What qv-sim tells its user (see sim_trace.cmake): the help names every option and case file,
# a solution run of a case file without one is refused, orders it cannot file are named, and
# the result of a shift carries no log lines.
function(run_sim)
  execute_process(COMMAND ${SIM} ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
  set(rc "${rc}" PARENT_SCOPE)
endfunction()

function(expect text where)
  string(FIND "${${where}}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing '${text}' in ${where}:\n${${where}}")
  endif()
endfunction()

run_sim(--help)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "--help failed (${rc})")
endif()
# Every option the parser knows is in the usage lines and in the list below them.
file(READ ${SOURCE} source)
string(REGEX MATCHALL "strcmp\\(a, \"--[a-z-]+\"\\)" known "${source}")
string(REGEX REPLACE "\n  --.*" "" usage_lines "${out}")
foreach(k ${known})
  string(REGEX REPLACE "strcmp\\(a, \"(--[a-z-]+)\"\\)" "\\1" option "${k}")
  expect("${option}" usage_lines)
  expect("\n  ${option}" out)
endforeach()
foreach(name "0  SHIFT 001 — The Parade and the Harvest" "1  SHIFT 002 — Flash Flood Friday"
        "2  SHIFT 003 — Ember Season" "3  SHIFT 004 — Dry Spell" "4  COAST 001 — Squall Line"
        "5  COAST 002 — High Tide")
  expect("${name}" out)
endforeach()

foreach(case 0 2 3 4 5)
  run_sim(--case ${case} --solution --speed 4)
  if(NOT rc EQUAL 2 OR NOT out STREQUAL "")
    message(FATAL_ERROR "--solution on case file ${case} was played (${rc}):\n${out}")
  endif()
  expect("has no scripted solution" err)
endforeach()

file(WRITE ${DIR}/late_orders.txt "100 1 0 0 0 0 0\n3000 1 0 0 0 0 0\n5000 3 0 1 1 0 0\n")
run_sim(--case 1 --speed 4 --orders ${DIR}/late_orders.txt)
expect("order 1 filed at tick 100" out)
expect("order 2 at tick 3000 not filed: the shift had closed at tick" out)
expect("order 3 at tick 5000 not filed: it lies beyond the end of the shift (tick 3600)" out)

run_sim(--case 1 --seed 0 --solution --speed 4)
expect("SHIFT 002 — Flash Flood Friday, standard conditions (seed 0)" out)
expect("outcome APPROVED" out)
string(FIND "${out}" "[T0:" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "log lines in the result:\n${out}")
endif()

# A FIFO where the career dump reads is refused at once instead of waiting for a writer.
file(REMOVE ${DIR}/progress_fifo.jxt)
execute_process(COMMAND mkfifo ${DIR}/progress_fifo.jxt RESULT_VARIABLE made)
if(made EQUAL 0)
  execute_process(COMMAND ${SIM} --progress-dump ${DIR}/progress_fifo.jxt OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE rc TIMEOUT 30)
  file(REMOVE ${DIR}/progress_fifo.jxt)
  if(NOT rc EQUAL 2)
    message(FATAL_ERROR "--progress-dump of a FIFO: ${rc}\n${err}")
  endif()
  expect("not a regular file" err)
endif()
