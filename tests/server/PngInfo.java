import java.awt.image.BufferedImage;
import java.io.File;
import java.util.HashMap;
import java.util.Map;

import javax.imageio.ImageIO;

/**
 * Prints "width height colours dominant" for each PNG named on the command line ("invalid" when
 * it does not decode), so the shell test can tell a rendered map from a flat or broken image.
 * Run through Java's source launcher: java PngInfo.java a.png b.png
 */
public class PngInfo {
    public static void main(String[] args) throws Exception {
        System.setProperty("java.awt.headless", "true");
        for (String name : args) {
            BufferedImage img = null;
            try {
                img = ImageIO.read(new File(name));
            } catch (Exception e) {
                // reported as invalid
            }
            if (img == null) {
                System.out.println(name + " invalid");
                continue;
            }
            Map<Integer, Integer> counts = new HashMap<>();
            for (int y = 0; y < img.getHeight(); y++) {
                for (int x = 0; x < img.getWidth(); x++) {
                    counts.merge(img.getRGB(x, y) & 0xFFFFFF, 1, Integer::sum);
                }
            }
            int dominant = counts.entrySet().stream().max(Map.Entry.comparingByValue()).get().getKey();
            System.out.printf("%s %d %d %d %06X%n", name, img.getWidth(), img.getHeight(), counts.size(), dominant);
        }
    }
}
