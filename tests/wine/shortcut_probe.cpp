// SPDX-License-Identifier: GPL-3.0-or-later
// shortcut_probe LINK: what a shortcut (.lnk) starts, read as the Windows shell reads it when the
// Start menu entry is clicked (IShellLink), one field a line:
//   target PATH
//   arguments TEXT
//   folder PATH      the working folder
//   icon PATH,INDEX
// Ends with 1, saying why on standard error, when the shortcut cannot be read. The installer's test
// (scripts/test-windows-installer) runs it under Wine on the shortcuts the installer made.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <iterator>
#include <string>

namespace {

void Print(const char* field, const std::wstring& value)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, value.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? size_t(size) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, value.c_str(), -1, text.data(), size, nullptr, nullptr);
    std::printf("%s %s\n", field, text.c_str());
}

int Fail(const char* what, HRESULT result)
{
    std::fprintf(stderr, "shortcut_probe: %s (HRESULT 0x%08lx)\n", what, static_cast<unsigned long>(result));
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: shortcut_probe LINK\n");
        return 2;
    }
    HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(result))
        return Fail("COM does not start", result);
    IShellLinkW* link = nullptr;
    result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link));
    if (FAILED(result))
        return Fail("no shell link object", result);
    IPersistFile* file = nullptr;
    result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(result))
        result = file->Load(argv[1], STGM_READ);
    if (FAILED(result))
        return Fail("the shortcut cannot be read", result);

    wchar_t text[MAX_PATH * 4] = {};
    int iconIndex = 0;
    // The path as stored, without looking for a moved target.
    if (FAILED(link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH)))
        text[0] = L'\0';
    Print("target", text);
    if (FAILED(link->GetArguments(text, int(std::size(text)))))
        text[0] = L'\0';
    Print("arguments", text);
    if (FAILED(link->GetWorkingDirectory(text, MAX_PATH)))
        text[0] = L'\0';
    Print("folder", text);
    if (FAILED(link->GetIconLocation(text, MAX_PATH, &iconIndex)))
        text[0] = L'\0';
    Print("icon", std::wstring(text) + L"," + std::to_wstring(iconIndex));
    file->Release();
    link->Release();
    CoUninitialize();
    return 0;
}
