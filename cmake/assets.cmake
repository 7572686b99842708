# Placeholder until the embedded-interface build lands: an empty asset library.
if(NOT TARGET vexa_assets)
  add_library(vexa_assets INTERFACE)
endif()
