// pipe_rights.exe for the Windows tests: prints the user's security
// identifier, then who may open what the newest soundboard made for the
// commands from outside, each as the text form of its access list (SDDL):
// its pipe, and the list that the soundboards share. Status 1 where there
// is no soundboard.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>
#include <vector>

static std::wstring userSid() {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return L"";
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    wchar_t *text = nullptr;
    std::wstring sid;
    if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid, &text)) {
        sid = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}

static void printRights(HANDLE object) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    wchar_t *text = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
        ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
        printf("%ls\n", text);
    else
        printf("(unreadable)\n");
    LocalFree(text);
    LocalFree(descriptor);
}

int main() {
    std::wstring sid = userSid();
    printf("%ls\n", sid.c_str());
    HANDLE list =
        OpenFileMappingW(FILE_MAP_READ | READ_CONTROL, FALSE, (L"Local\\wirbulak-" + sid).c_str());
    const DWORD *soundboards =
        list == nullptr ? nullptr
                        : static_cast<const DWORD *>(MapViewOfFile(list, FILE_MAP_READ, 0, 0, 0));
    if (soundboards == nullptr || soundboards[0] == 0)
        return 1;
    std::wstring pipeName =
        L"\\\\.\\pipe\\wirbulak-" + sid + L"-" + std::to_wstring(soundboards[soundboards[0]]);
    HANDLE pipe =
        CreateFileW(pipeName.c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return 1;
    printRights(pipe);
    printRights(list);
    return 0;
}
