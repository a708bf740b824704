/*
 * Collects function and method entries as their definitions register, then builds the
 * interpreter's PyMethodDef rows on first use and keeps them, with their docstrings. rows() and
 * method_table() share one cached table ended by a sentinel. joined_rows concatenates families
 * into a module table.
 */
#include "binding/function.hpp"

namespace kesto::py {

bool FunctionTable::add(const char* name, FastCall binding, std::string (*docstring)()) {
    entries_.push_back({name, binding, docstring});
    return true;
}

std::span<const PyMethodDef> FunctionTable::rows() {
    const PyMethodDef* table = method_table();
    return {table, entries_.size()};
}

const PyMethodDef* FunctionTable::method_table() {
    // The cache counts as built only when it holds every entry plus the sentinel; otherwise the
    // rows are rebuilt.
    if (rows_.size() == entries_.size() + 1) return rows_.data();
    // All docstrings first: the rows point into them, so they must not move afterwards.
    docstrings_.clear();
    docstrings_.reserve(entries_.size());
    for (const Entry& entry : entries_) docstrings_.push_back(entry.docstring());
    rows_.clear();
    rows_.reserve(entries_.size() + 1);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        rows_.push_back({entries_[i].name,
                         reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entries_[i].binding)),
                         METH_FASTCALL | METH_KEYWORDS, docstrings_[i].c_str()});
    }
    rows_.push_back({nullptr, nullptr, 0, nullptr});
    return rows_.data();
}

std::vector<PyMethodDef> joined_rows(std::span<const FamilyRows> families) {
    std::vector<PyMethodDef> rows;
    for (const FamilyRows family : families) {
        const auto family_rows = family();
        rows.insert(rows.end(), family_rows.begin(), family_rows.end());
    }
    rows.push_back({nullptr, nullptr, 0, nullptr});
    return rows;
}

int add_functions(PyObject* module, const PyMethodDef* (*table)()) {
    const PyMethodDef* functions = nullptr;
    try {
        functions = table();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return -1;
    }
    // The interpreter only reads the rows, though its signature asks for a mutable table.
    return PyModule_AddFunctions(module, const_cast<PyMethodDef*>(functions));
}

}  // namespace kesto::py
