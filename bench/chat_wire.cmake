# The chat's gateway frames need the AI module besides the shared library.
target_link_libraries(chat_wire_bench PRIVATE zorv_ai)
