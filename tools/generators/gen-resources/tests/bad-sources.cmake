# Each case copies the sources, breaks one line and expects the generator
# to stop with exit status 1 and a message naming the fault.
function(expect_refused name file match replace message)
  set(dir ${WORK}/${name})
  file(REMOVE_RECURSE ${dir})
  file(COPY ${DATA}/ DESTINATION ${dir})
  file(READ ${dir}/${file} text)
  string(REPLACE "${match}" "${replace}" broken "${text}")
  if(broken STREQUAL text)
    message(FATAL_ERROR "${name}: the case did not change ${file}")
  endif()
  file(WRITE ${dir}/${file} "${broken}")
  execute_process(COMMAND ${GENERATOR} --data ${dir} --out ${dir}/out.cpp
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 1 OR NOT err MATCHES "${message}")
    message(FATAL_ERROR "${name}: status ${rc}, message: ${err}")
  endif()
endfunction()

expect_refused(duplicate-id store.txt "311   colour" "310   colour" "store.txt:[0-9]+: id listed twice")
expect_refused(small-item-list store.txt "item-list    packed  6997" "item-list    packed  999"
  "item list is [0-9]+ bytes, more than its block's 999")
expect_refused(missing-set item-list.txt "\t271\t200" "\t272\t200" "dot-weight set 272 not in the store")
expect_refused(bad-growth dot-weights.txt "0.96  2.0" "0.96  9.0" "dot-weights.txt:[0-9]+: growth is 0.5 .. 4")
expect_refused(bad-mix dot-weights.txt "mix 12" "mix 99" "dot-weights.txt:[0-9]+: mix is 1 .. 50")
expect_refused(over-limit printer-model.txt "media  PLAIN   0.72  0.26  2.00" "media  PLAIN   0.72  0.26  0.90"
  "media PLAIN out of range")
expect_refused(bad-form matrices.txt "206    magic" "206    round" "matrices.txt:[0-9]+: form must be byte or magic")
# The rules of light and black that every colour table keeps.
expect_refused(black-in-light-tones printer-model.txt "black  69  52  0.25" "black  100  99  0.25"
  "colour table [0-9]+: .* in a light colour")
expect_refused(solids-fill-the-limit printer-model.txt "1.224 0.96  128" "1.224 1.00  128"
  "colour table [0-9]+: .*: lightness rises from")
expect_refused(bad-black printer-model.txt "black  69  52  0.25" "black  52  69  0.25"
  "printer-model.txt:[0-9]+: black needs")
