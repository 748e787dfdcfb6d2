#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "platform/signature_verifier.hpp"
#include "platform/windows/wide_text.hpp"

namespace pelira {

namespace {

// Authenticode through WinVerifyTrust. Anything short of a clean pass is an error, so a
// file that cannot be checked is never run.
class AuthenticodeSignatures final : public SignatureVerifier {
 public:
  Result<std::string> trustedSigner(const std::string& path) override {
    const std::wstring widePath = toWide(path);
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = widePath.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    // Kept open after the check, so the signer read below is the one that was verified
    // (not read again from a file that may have changed since).
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG status = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    Result<std::string> signer = status == ERROR_SUCCESS
                                     ? verifiedSigner(data.hWVTStateData)
                                     : fail(windowsErrorText(static_cast<unsigned long>(status)));
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return signer;
  }

 private:
  static Result<std::string> verifiedSigner(HANDLE state) {
    CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(state);
    CRYPT_PROVIDER_SGNR* signer =
        provider ? ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr ||
        signer->pasCertChain[0].pCert == nullptr) {
      return fail("no signer certificate");
    }
    PCCERT_CONTEXT cert = signer->pasCertChain[0].pCert;
    DWORD size = ::CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    std::wstring name(size, L'\0');
    if (size > 1) {
      ::CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), size);
      name.resize(size - 1);
    } else {
      name.clear();
    }
    if (name.empty()) return fail("signer certificate names no one");
    return fromWide(name);
  }
};

}  // namespace

std::unique_ptr<SignatureVerifier> makeHostSignatureVerifier() {
  return std::make_unique<AuthenticodeSignatures>();
}

}  // namespace pelira
