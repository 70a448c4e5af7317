list(APPEND ZORV_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DownloadAssembly.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FSClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileBrowserModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileTransferFormat.cpp
)
