#include <platform/Crypto.h>
#include <signing/PrivateKeys.h>

#include <QTest>

using namespace vantry;

class CryptoTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signaturesVerifyOnlyForTheirKeyAndBytes()
    {
        const auto pair = Crypto::generateEd25519KeyPair();
        QVERIFY(pair);
        QCOMPARE(*Crypto::ed25519PublicKey(pair->privateKeyPem), pair->publicKey);

        const QByteArray message = "the whole catalog";
        const auto signature = Crypto::ed25519Sign(pair->privateKeyPem, message);
        QVERIFY(signature);
        QCOMPARE(Crypto::ed25519Verify(pair->publicKey, *signature, message), Crypto::Ed25519Check::valid);

        QByteArray changed = message;
        changed[0] = 'T';
        QCOMPARE(Crypto::ed25519Verify(pair->publicKey, *signature, changed), Crypto::Ed25519Check::mismatch);
        QCOMPARE(Crypto::ed25519Verify(pair->publicKey, signature->left(63), message), Crypto::Ed25519Check::mismatch);

        QCOMPARE(Crypto::ed25519Verify(pair->publicKey.left(31), *signature, message),
                 Crypto::Ed25519Check::malformedPublicKey);

        QCOMPARE(Crypto::ed25519Sign("-----BEGIN PRIVATE KEY-----\nxx\n-----END PRIVATE KEY-----\n", message).error(),
                 Crypto::CryptoError::malformedPrivateKey);
    }

    void sha256MatchesTheStandardVectors()
    {
        QCOMPARE(Crypto::sha256Digest("abc").toHex(), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        QCOMPARE(Crypto::sha256Digest("").toHex(), QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    }

    void base64IsStrict_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("padded") << u"YWJj"_qs << true << QByteArray("abc");
        QTest::newRow("one pad") << u"YWI="_qs << true << QByteArray("ab");
        QTest::newRow("two pads") << u"YQ=="_qs << true << QByteArray("a");
        QTest::newRow("empty") << QString() << true << QByteArray();
        QTest::newRow("missing padding") << u"YQ"_qs << false << QByteArray();
        QTest::newRow("three pads") << u"Y==="_qs << false << QByteArray();
        QTest::newRow("url alphabet") << u"-_-_"_qs << false << QByteArray();
    }

    void base64IsStrict()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, bytes);
        const auto decoded = Crypto::decodeBase64Strict(text);
        QCOMPARE(decoded.has_value(), accepted);
        if (accepted)
            QCOMPARE(*decoded, bytes);
    }
};

QTEST_GUILESS_MAIN(CryptoTest)
#include "CryptoTest.moc"
