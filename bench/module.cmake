# bench_module_document: parsing and cross-checking description documents
# far larger than any real module's (100 000 pins; 10 000 plug-ins). Both
# must stay linear in the document's size: well under a second each.
add_executable(bench_module_document ${CMAKE_CURRENT_LIST_DIR}/module_document_bench.cpp)
target_link_libraries(bench_module_document PRIVATE ovmhost_module benchmark::benchmark)
