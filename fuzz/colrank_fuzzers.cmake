if(TARGET colrank_core)
  kit_add_fuzzer(colrank_fuzzer colrank_fuzzer.cpp colrank_core)
endif()
