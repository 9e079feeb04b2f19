// Test fixture of the charset plug-ins: loads one plug-in from the program
// directory and calls its init entry as the layer does, with a table of
// services for the module's tests: case-insensitive compare, "tavorn.ini"
// variables the test sets, read pipes over memory and files, and a charset
// guess the test sets.  Helpers call the entry's slots on test text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "i18n_module.h"
#include "i18n_skeleton.h"

// Sets or clears a "tavorn.ini" variable the services' getter answers.
void LpackSetIni(const std::string& name, const std::string& value);
void LpackClearIni();
// What the charset guess answers next (code and CSID), and the text it got.
void LpackSetGuess(int code, std::int32_t CSID);
const std::string& LpackLastGuessText();
// The services table handed to the modules.
const I18nSubrtnTbl* LpackTestServices();

// Path of liblpack<name>.so in the program directory.
std::string LpackLibraryPath(const std::string& name);

// One loaded module.
class LoadedModule {
 public:
  // Loads liblpack<name>.so and runs its init at languageIndex.
  explicit LoadedModule(const std::string& name, std::uint32_t languageIndex = 1);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  int initResult = -1;
  I18nLangEntry entry{};
  I18nModuleContext* context() const { return static_cast<I18nModuleContext*>(entry.context); }

  // detectCS over data held in memory.
  int Detect(const std::string& data, I18nCharsetInfo* out);
  // cutBodyKMBCS of a body in memory at offset.
  int CutBody(const std::string& body, std::uint32_t offset, I18nFragment* out);
  // cutHeaderKMBCS or cutHeaderNet at the start of text; *advanced: bytes
  // the text pointer moved.
  int CutHeaderKMBCS(const std::string& text, I18nFragment* out, std::size_t* advanced);
  int CutHeaderNet(const std::string& text, I18nFragment* out, std::size_t* advanced);
  // countEncodableLen with the named record of the module as fragment,
  // its header encoding replaced unless headerEncoding is negative.
  int Count(const std::string& record, std::uint32_t start, std::uint32_t fold, const std::string& text,
            std::uint32_t* bytes, bool force, int headerEncoding = -1);
  // The module's record of a name (supportCS), failing the test when none.
  I18nCharsetInfo Record(const std::string& name);
  // convertKMBCStoNet / convertNettoKMBCS with a destination of the
  // layer's size; the result, or nothing with *code set.
  std::string ToNet(const std::string& charset, const std::string& kmbcs, int* code);
  std::string ToKMBCS(const std::string& charset, const std::string& net, int* code);
  // The delegate converter of a charset applied to one line.
  std::string Delegate(const std::string& charset, const std::string& line, int* code, std::int32_t* delegateCSID);

 private:
  void* library_ = nullptr;
};

// Bytes written as a C++ string from a list of byte values.
std::string B(std::initializer_list<int> bytes);
// Hex dump for failure messages.
std::string HexOf(const std::string& bytes);
// Python's codecs (charsvc's codec oracle) over strings: "transcode"
// from one codec to another; "!" where Python refuses an input.
std::vector<std::string> PythonTranscode(const char* from, const char* to, const std::vector<std::string>& inputs);
// KMBCS of double-byte network text: the group byte before each pair
// whose lead byte is 0x80 or more.
std::string GroupPairs(const std::string& net, std::uint8_t group);
