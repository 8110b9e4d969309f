if(TARGET morvane_lib)
  kit_add_fuzzer(morvane_decode_fuzzer morvane_decode_fuzzer.cpp morvane_lib)
  kit_add_fuzzer(morvane_round_trip_fuzzer morvane_round_trip_fuzzer.cpp morvane_lib)
endif()
