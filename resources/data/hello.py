# VERMOLE Editor へようこそ！
# 上の「実行」ボタン（または Ctrl+Enter）を押すと、下のターミナルに結果が表示されます。

name = "VERMOLE Editor"
print(f"こんにちは！ {name} へようこそ。")

# 書き換えて、もう一度実行してみましょう。
for count in range(1, 4):
    print(f"{count} 回目: Hello, Python!")
