#include "main/document_output.h"

#include <iostream>
#include <ostream>

namespace kivo {

namespace {

// The real standard output while a DocumentOutput lives.
std::streambuf* g_document_buffer = nullptr;

}  // namespace

DocumentOutput::DocumentOutput() : m_standard_output(std::cout.rdbuf()) {
    std::cout.flush();
    g_document_buffer = m_standard_output;
    std::cout.rdbuf(std::cerr.rdbuf());
}

DocumentOutput::~DocumentOutput() {
    std::cout.flush();
    std::cout.rdbuf(m_standard_output);
    g_document_buffer = nullptr;
}

void print_document(const std::string& document) {
    std::ostream out(g_document_buffer != nullptr ? g_document_buffer : std::cout.rdbuf());
    out << document;
    out.flush();
}

bool prints_document(const CliCommand& command) {
    if (const auto* run = std::get_if<RunCommand>(&command)) {
        return run->json;
    }
    if (const auto* sessions = std::get_if<SessionsCommand>(&command)) {
        return sessions->json;
    }
    if (const auto* verify = std::get_if<VerifyCommand>(&command)) {
        return verify->json;
    }
    if (const auto* status = std::get_if<StatusCommand>(&command)) {
        return status->json;
    }
    if (const auto* forget = std::get_if<ForgetCommand>(&command)) {
        return forget->json;
    }
    if (const auto* ls = std::get_if<LsCommand>(&command)) {
        return ls->json;
    }
    if (const auto* diff = std::get_if<DiffCommand>(&command)) {
        return diff->json;
    }
    if (const auto* find = std::get_if<FindCommand>(&command)) {
        return find->json;
    }
    return false;
}

}  // namespace kivo
