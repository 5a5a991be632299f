# Tests of the thread and synchronisation primitives and of the single-instance mutex.
add_executable(sync_mutex_child ${CMAKE_CURRENT_LIST_DIR}/sync_mutex_child.cpp)
target_link_libraries(sync_mutex_child PRIVATE tb_platform)
tb_add_test(platform_sync_tests
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_event_thread_test.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/sync_single_instance_test.cpp
            LIBS tb_platform)
add_dependencies(platform_sync_tests sync_mutex_child)
target_compile_definitions(platform_sync_tests PRIVATE SYNC_MUTEX_CHILD="$<TARGET_FILE:sync_mutex_child>")
