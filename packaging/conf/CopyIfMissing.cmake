# cmake -DFROM=file -DTO=file -P CopyIfMissing.cmake: copies only when TO is
# not there, so a configuration edited in the build tree is kept.
if(NOT EXISTS "${TO}")
  get_filename_component(dir "${TO}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${FROM}" "${TO}")
endif()
