# The toolbox parts that work on files link the storage service's library. It is built from
# applications/ (added after lib/), so its presence is told by its folder, not by its target.
set(ZOLTBAR_STORAGE_TARGET storage)
if(EXISTS ${CMAKE_SOURCE_DIR}/applications/services/CMakeLists.txt
    AND EXISTS ${CMAKE_SOURCE_DIR}/applications/services/storage/CMakeLists.txt)
  set(ZOLTBAR_HAVE_STORAGE ON)
else()
  set(ZOLTBAR_HAVE_STORAGE OFF)
endif()
