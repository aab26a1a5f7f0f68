// Reads a ZIP archive from standard input with java.util.zip.ZipInputStream,
// the reader that takes an archive front to back and trusts the local
// headers, and prints one line per entry: the name's bytes in hex, the size
// of the data read and its CRC-32 in hex. ZipInputStream checks each
// entry's CRC and sizes itself and throws on a mismatch (exit status 1).
import java.io.BufferedInputStream;
import java.nio.charset.StandardCharsets;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;
import java.util.zip.ZipInputStream;

public class ReadZipStream {
    public static void main(String[] args) throws Exception {
        ZipInputStream in = new ZipInputStream(new BufferedInputStream(System.in, 1 << 16));
        byte[] buffer = new byte[1 << 16];
        for (ZipEntry entry; (entry = in.getNextEntry()) != null;) {
            CRC32 crc = new CRC32();
            long size = 0;
            for (int n; (n = in.read(buffer)) > 0;) {
                crc.update(buffer, 0, n);
                size += n;
            }
            StringBuilder name = new StringBuilder();
            for (byte b : entry.getName().getBytes(StandardCharsets.UTF_8)) name.append(String.format("%02x", b));
            System.out.printf("%s %d %08x%n", name, size, crc.getValue());
        }
    }
}
