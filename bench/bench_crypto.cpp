// Throughput of whole-file encryption and decryption, and the cost of deriving a key.
#include "core/crypto/encryption_handler.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

namespace {

// The handler is built on the first call and then shared by the encrypt and decrypt runs. A call
// inside a timed loop costs little more than a check that it exists.
const tvm::EncryptionHandler &handler()
{
    static const auto h = tvm::EncryptionHandler::from_key(QByteArray(32, '\x42'));
    return h;
}

// The buffer may start uninitialized because the loop writes each byte. 131 is odd, so the pattern
// (0, 131, 6, ...) goes through all 256 values before it repeats.
QByteArray payload(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131) & 0xFF);
    return bytes;
}

void BM_Encrypt(benchmark::State &state)
{
    const QByteArray plain = payload(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(handler().encrypt_data(plain));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Decrypt(benchmark::State &state)
{
    // The token is made before the loop, so only decryption is timed.
    const QByteArray token = handler().encrypt_data(payload(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(handler().decrypt_data(token));
    // Counts plaintext bytes, as BM_Encrypt does, so the two rates compare directly.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_DeriveKey(benchmark::State &state)
{
    const QByteArray salt(tvm::EncryptionHandler::SALT_SIZE, '\x07');
    for (auto _ : state)
        benchmark::DoNotOptimize(
            tvm::EncryptionHandler::derive_key(QStringLiteral("password"), salt));
}

// The whole login-time construction: salt file read plus key derivation.
void BM_ConstructHandler(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString salt_path = dir.filePath(QStringLiteral(".tavimora_salt"));
    // Puts the salt file in place first, so the timed constructions find it there.
    tvm::EncryptionHandler::load_or_create_salt(salt_path);
    for (auto _ : state)
        benchmark::DoNotOptimize(tvm::EncryptionHandler(QStringLiteral("password"), salt_path));
}

} // namespace

// 1 << 20 is 1 MiB and 10 << 20 is 10 MiB.
BENCHMARK(BM_Encrypt)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decrypt)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeriveKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstructHandler)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
