# Fails when a .COM image has grown past a bound: what usually makes it grow
# is library code pulled in by accident (exceptions, formatting, iostreams).
# Usage: cmake -DIMAGE=KESTIMAR.COM -DLIMIT=BYTES -P check_image_size.cmake
file(SIZE "${IMAGE}" size)
if(size GREATER LIMIT)
  message(FATAL_ERROR "${IMAGE} is ${size} bytes, more than ${LIMIT}")
endif()
message(STATUS "${IMAGE}: ${size} bytes, at most ${LIMIT}")
