zorv_fuzzer(bridge_fuzz DEPS zorv_bridge)
