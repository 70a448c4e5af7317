# The AI bridge's host half builds on the AI module (provider service, discovery, event feed).
target_link_libraries(zorv_host PUBLIC zorv_ai)
