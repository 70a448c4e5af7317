#include "Zorv_Host/Services/FileSender.hpp"

#include <utility>

namespace zorv {

FileSender::FileSender(SendControl sendControl, SendFileChunk sendFileChunk)
    : sendControl_(std::move(sendControl)), sendFileChunk_(std::move(sendFileChunk)) {}

std::map<std::string, FileSender::Progress> FileSender::transfers() const {
    std::lock_guard guard(lock_);
    return transfers_;
}

}  // namespace zorv
