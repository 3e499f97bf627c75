# The audio bench decodes fixtures made by the tests' QOA encoder and mixes on a fake device.
if(TARGET audio_test_fakes)
  jx_add_bench(audio_bench LIBS audio_test_fakes jx_audio)
endif()
